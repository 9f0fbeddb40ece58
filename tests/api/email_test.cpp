// Mail: rendering, recording of unsent mail, and delivery to a real local SMTP server
// (tests/api/smtp_server.py, aiosmtpd) over STARTTLS and SMTPS.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/services/email.hpp"
#include "fixture.hpp"

// Exercises the admin API's mail paths end to end: tests set mail variables in the process
// environment, post to the register and mail test routes, then compare the reply with what a
// spawned Python SMTP server wrote to its directory and with the rows in audit_logs and
// error_logs. One self-signed certificate is made per suite; the server presents it and the app
// trusts it through SMTP_CA_FILE. A delivery test has to start its server first, since the port is
// known only then, call configure with that port, and post last. The environment is shared by the
// whole process, so the fixture clears the mail variables before and after each test.
extern char** environ;

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

const char* const kSmtpUser = "zorv@teste.local";
const char* const kSmtpPassword = "segredo-smtp-9f3";
// The fixture unsets these around each test. A new mail setting used by a test has to be listed
// here too, or its value carries over into the next test.
const char* const kMailSettings[] = {"SMTP_SERVER", "SMTP_PORT",    "SMTP_USERNAME", "SMTP_PASSWORD",
                                     "EMAIL_FROM",  "SMTP_CA_FILE", "APP_BASE_URL"};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A loopback address of this process's own for the SMTPS server, which must listen on
// port 465: test runs side by side do not meet there.
std::string smtps_host() {
    // Both octets stay within 1 to 250, so neither 0 nor 255 occurs. Process 1234 gives 1 + 234 =
    // 235 and 1 + 4 = 5, so 127.0.235.5. The result is the same throughout a run, which matters
    // because the certificate has to name the address the test later connects to.
    int pid = static_cast<int>(getpid());
    return "127.0." + std::to_string(1 + pid % 250) + "." + std::to_string(1 + (pid / 250) % 250);
}

// One run of tests/api/smtp_server.py; stopped when destroyed.
class SmtpServer {
public:
    // Returns only once the server has announced that it listens, so a test can connect straight
    // away. With port 0 the number to use comes from that announcement, through port().
    SmtpServer(const std::string& mode, const fs::path& certs, const std::string& host = "127.0.0.1", int port = 0) {
        // The counter gives each server its own directory, such as srv_1234_1 and srv_1234_2, so
        // that servers alive in the same test do not mix their messages.
        static int n = 0;
        out_ = certs / ("srv_" + std::to_string(getpid()) + "_" + std::to_string(++n));
        fs::remove_all(out_);
        fs::create_directories(out_);
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's standard output becomes the write end of the pipe, which is how the READY
        // line reaches this process. Standard error goes to a file instead, so that it can be
        // quoted if the start fails.
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string err = (out_ / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string script = std::string(ZORV_SOURCE_DIR) + "/tests/api/smtp_server.py";
        std::vector<std::string> args = {"/usr/bin/python3", script, "--mode", mode, "--host", host,
                                         "--port", std::to_string(port), "--cert", (certs / "cert.pem").string(),
                                         "--key", (certs / "key.pem").string(), "--user", kSmtpUser,
                                         "--password", kSmtpPassword, "--out", out_.string()};
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must stay alive and unchanged
        // until posix_spawn has returned. The null pointer marks the end of the list.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself and does not search PATH, hence the full
        // path to the interpreter.
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write end before reading. If it kept it, a server that
        // died early would never produce end of file and the loop below would block for good.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            throw std::runtime_error("cannot start the SMTP test server");
        }
        // The server says "READY <port>" once it listens; end of file means it failed.
        std::string line;
        // Blocks until a newline or end of file; there is no time limit. The pipe is closed right
        // after, so the server cannot use standard output for anything beyond this one line.
        char ch;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
        close(fds[0]);
        // rfind with position 0 tests for a prefix without searching the rest of the line.
        if (line.rfind("READY ", 0) != 0) {
            // The destructor does not run when a constructor throws, so the child has to be
            // stopped by hand. Waiting for it first also means stderr.txt is complete when it is
            // read for the message.
            stop();
            throw std::runtime_error("SMTP test server did not start: " + read_file(out_ / "stderr.txt"));
        }
        // Skips the six characters of "READY ", so "READY 40123" gives 40123.
        port_ = std::stoi(line.substr(6));
    }
    ~SmtpServer() { stop(); }
    // A copy would signal and wait for the same process a second time.
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    int port() const { return port_; }
    // Directory order is unspecified, hence the sort by path. A file that does not parse still
    // counts, as an empty Json value, so size checks notice it. Nothing here waits: tests call
    // this right after the reply, which needs the server to have written its file by the time it
    // accepts the mail.
    std::vector<Json> messages() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(out_))
            if (e.path().extension() == ".json") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        std::vector<Json> out;
        for (const auto& f : files) out.push_back(parse_json(read_file(f)).value_or(Json()));
        return out;
    }
    // Empty when the log is missing or holds nothing; tests compare with "" to show that no login
    // was tried.
    std::string auth_log() const { return fs::exists(out_ / "auth.log") ? read_file(out_ / "auth.log") : ""; }

private:
    // Can be called again without effect, because pid_ is reset at the end. The guard matters:
    // kill with 0 would signal this process's whole group, and with -1 every process it may
    // signal. waitpid leaves no zombie and ensures the process has ended, and with it its
    // listening socket, on return.
    void stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
    int port_ = 0;
    fs::path out_;
};

// Keeps the certificate for the whole suite, as making an RSA key is slow, and the mail settings
// for a single test.
class EmailTest : public ApiTest {
protected:
    static void SetUpTestSuite() {
        certs_ = fs::temp_directory_path() / ("zorv_smtp_" + std::to_string(getpid()));
        fs::remove_all(certs_);
        fs::create_directories(certs_);
        // The tests connect by IP address, so both loopback addresses have to be in
        // subjectAltName. Being self-signed, cert.pem serves as the server's certificate and also
        // as the client's CA file.
        std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout '" +
                          (certs_ / "key.pem").string() + "' -out '" + (certs_ / "cert.pem").string() +
                          "' -addext 'subjectAltName=IP:127.0.0.1,IP:" + smtps_host() + ",DNS:localhost' >/dev/null 2>&1";
        // The command's output is discarded, so a failure prints the command itself for running by
        // hand.
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() { fs::remove_all(certs_); }

    void SetUp() override {
        // Cleared before the base set-up so that values from the caller's shell cannot reach the
        // app. Tests set theirs after this point, which works only as long as the app reads them
        // when it sends.
        for (const char* k : kMailSettings) unsetenv(k);
        ApiTest::SetUp();
    }
    void TearDown() override {
        for (const char* k : kMailSettings) unsetenv(k);
        ApiTest::TearDown();
    }
    // Every setting for a server on this machine, trusted through SMTP_CA_FILE.
    void configure(const std::string& host, int port) {
        // The last argument, 1, overwrites an existing value. Calling configure again therefore
        // restores whatever an earlier loop step emptied or removed.
        setenv("SMTP_SERVER", host.c_str(), 1);
        setenv("SMTP_PORT", std::to_string(port).c_str(), 1);
        setenv("SMTP_USERNAME", kSmtpUser, 1);
        setenv("SMTP_PASSWORD", kSmtpPassword, 1);
        // Differs from the login name on purpose, so a test can tell which of the two was used as
        // sender.
        setenv("EMAIL_FROM", "PCM <pcm@obra.com.br>", 1);
        setenv("SMTP_CA_FILE", (certs_ / "cert.pem").c_str(), 1);
    }
    Reply test_mail(const Json& body) { return post("/api/admin/email/test", body, {bearer(admin_token())}); }
    // For reading only: the unit is never committed. The rows are returned in a vector of their
    // own because callers use them after the session has ended.
    std::vector<db::Row> rows(const std::string& sql) {
        auto s = session();
        auto r = s.query(sql);
        return {r.rows.begin(), r.rows.end()};
    }
    // Oldest first, so tests can index the entries in the order the mails were requested.
    std::vector<std::string> mail_audit() {
        std::vector<std::string> out;
        for (const auto& r : rows("SELECT changes FROM audit_logs WHERE action = 'email_sent' AND entity = 'email' ORDER BY id"))
            out.push_back(r.at(0).text_or());
        return out;
    }
    // Every text the two log tables hold, to look for secrets.
    std::string everything_logged() {
        // Callers search this text for a password and expect no match. Another text column in
        // either table has to be added here, or it goes unsearched.
        std::string all;
        for (const auto& r : rows("SELECT changes FROM audit_logs")) all += r.at(0).text_or() + "\n";
        for (const auto& r : rows("SELECT message, stack, context FROM error_logs"))
            all += r.at(0).text_or() + r.at(1).text_or() + r.at(2).text_or() + "\n";
        return all;
    }

    static fs::path certs_;
};

fs::path EmailTest::certs_;

// ---------------------------------------------------------------- rendering and recording

TEST_F(EmailTest, RenderEscapesValuesLikePagesAndNeedsTheTemplate) {
    // Values are HTML-escaped even though the template is plain text. A password can thus appear
    // in a mail body in a form other than the one the user typed.
    std::string text = email::render_email(app_->templates(), "emails/trial_welcome.txt",
                                           {{"full_name", "Silva & Filhos <Ltda>"},
                                            {"username", "silva"},
                                            {"password", "zorv123456"},
                                            {"expires_days", 30},
                                            {"login_url", "https://pcm.exemplo.com.br/admin/login"}});
    for (const char* part : {"Silva &amp; Filhos &lt;Ltda&gt;", "silva", "zorv123456", "30 dias", "https://pcm.exemplo.com.br/admin/login"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    // A missing template raises an error instead of giving an empty mail.
    EXPECT_THROW(email::render_email(app_->templates(), "emails/nao_existe.txt", Json::object()), std::exception);
}

TEST_F(EmailTest, ExcerptIsShortAndNeverShowsTheSecret) {
    // The third case fixes the order of the steps: mask first, then cut. 195 letters plus eight
    // asterisks are cut to 200, leaving five asterisks. Cutting first would leave the first five
    // characters of the password, which no longer match the hidden text and would be shown.
    struct Case {
        std::string body;
        std::optional<std::string> hidden;
        std::string expected;
    } cases[] = {
        {"Senha: zorv123456.", "zorv123456", "Senha: ********."},
        {"Senha: P&amp;ss&lt;1&gt;", "P&ss<1>", "Senha: ********"},
        {std::string(195, 'a') + "zorv123456", "zorv123456", std::string(195, 'a') + "*****"},
        {std::string(250, 'b'), std::nullopt, std::string(200, 'b')},
        {"ção " + std::string(300, 'c'), std::nullopt, "ção " + std::string(196, 'c')},
    };
    // The last case shows that the limit of 200 counts characters, not bytes: "ção " is four
    // characters in six bytes, and 196 more make up the 200.
    for (const auto& c : cases) EXPECT_EQ(email::body_excerpt(c.body, c.hidden), c.expected) << c.body;
}

TEST_F(EmailTest, WithoutServerTheWelcomeMailIsRecordedWithoutThePassword) {
    auto r = post("/api/admin/auth/register", {{"username", "ana"}, {"full_name", "Ana"}, {"email", "ana@obra.com.br"},
                                               {"legal_id", "12345678000190"}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string temp = r.json()["temp_password"];
    auto audit = mail_audit();
    ASSERT_EQ(audit.size(), 1u);
    // With no server configured, the audit entry ends in an excerpt of the body, the only record
    // of the mail's text.
    EXPECT_EQ(audit[0].rfind("to=ana@obra.com.br; subject=ZORV-PCM: acesso de teste; body=Olá, Ana!", 0), 0u) << audit[0];
    EXPECT_EQ(audit[0].find(temp), std::string::npos) << audit[0];
    // The entry belongs to the newly registered user, whereas a mail from the test route has no
    // user id.
    EXPECT_EQ(count("audit_logs", "action = 'email_sent' AND user_id = ?", {r.json()["user"]["id"].get<int64_t>()}), 1);
    EXPECT_EQ(count("error_logs"), 0);

    // A chosen password mailed as temporary is hidden too, also in its escaped form.
    auto chosen = post("/api/admin/auth/register", {{"username", "bia"}, {"full_name", "Bia"}, {"email", "bia@obra.com.br"},
                                                    {"legal_id", "98765432000110"}, {"password", "P&ss<1>x"},
                                                    {"generate_temp_password", true}});
    ASSERT_EQ(chosen.status, 200) << chosen.body;
    audit = mail_audit();
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_NE(audit[1].find("********"), std::string::npos) << audit[1];
    // Searches for just the start of the password, so that a partly masked one would be found as
    // well.
    EXPECT_EQ(audit[1].find("P&amp;ss"), std::string::npos) << audit[1];
    EXPECT_EQ(audit[1].find("P&ss"), std::string::npos) << audit[1];

    // No mail without an address, nor for a password the user chose.
    post("/api/admin/auth/register", {{"username", "caio"}, {"legal_id", "11122233000144"}});
    post("/api/admin/auth/register",
         {{"username", "duda"}, {"email", "duda@obra.com.br"}, {"legal_id", "55566677000188"}, {"password", "Forte#123"}});
    // Still the two entries from above, so neither of these registrations added one.
    EXPECT_EQ(mail_audit().size(), 2u);
}

TEST_F(EmailTest, TestRoute) {
    // Blanks are trimmed before the check, so a blank recipient gets the same answer as a missing
    // one.
    auto empty = test_mail({{"to", "   "}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.json()["detail"], "Campo 'to' é obrigatório");
    EXPECT_EQ(test_mail(Json::object()).json()["detail"], "Campo 'to' é obrigatório");
    auto anon = post("/api/admin/email/test", {{"to", "a@b.c"}});
    EXPECT_EQ(anon.status, 403);
    EXPECT_EQ(anon.json(), Json({{"error_code", 403}, {"error_message", "Acesso não autorizado"}}));

    auto r = test_mail({{"to", " gestor@obra.com.br "}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The status is "ok" even though nothing left the machine; "sent" is the field that tells.
    EXPECT_EQ(r.json(), Json({{"status", "ok"}, {"sent", false}, {"sent_via", "stub"}}));
    EXPECT_EQ(mail_audit(), std::vector<std::string>{"to=gestor@obra.com.br; subject=Teste de envio; "
                                                     "body=Este é um teste de envio de e-mail do ZORV-PCM."});
    EXPECT_EQ(count("audit_logs", "action = 'email_sent' AND user_id IS NULL"), 1);
}

// ---------------------------------------------------------------- delivery

TEST_F(EmailTest, StartTlsDeliveryWithLogin) {
    SmtpServer server("starttls", certs_);
    configure("127.0.0.1", server.port());
    auto r = test_mail({{"to", "gestor@obra.com.br"}, {"subject", "Relatório de manutenção ✓"}, {"body", "Olá,\nsegue o relatório."}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), Json({{"status", "ok"}, {"sent", true}, {"sent_via", "smtp"}}));

    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    const Json& m = got[0];
    EXPECT_EQ(m["tls"], true);
    EXPECT_EQ(m["auth_login"], kSmtpUser);
    // The envelope sender is the bare address, while the From header below keeps the display name.
    EXPECT_EQ(m["mail_from"], "pcm@obra.com.br");
    EXPECT_EQ(m["rcpt_tos"], Json::array({"gestor@obra.com.br"}));
    EXPECT_EQ(m["from"], "PCM <pcm@obra.com.br>");
    EXPECT_EQ(m["to"], "gestor@obra.com.br");
    // Accents and the check mark have to survive header encoding and come back unchanged.
    EXPECT_EQ(m["subject"], "Relatório de manutenção ✓");
    EXPECT_EQ(m["content_type"], "text/plain");
    EXPECT_EQ(m["charset"], "utf-8");
    EXPECT_EQ(m["body"], "Olá,\nsegue o relatório.");

    // A delivered mail is recorded with via=smtp in place of the body excerpt, so the log does not
    // repeat text that was sent.
    EXPECT_EQ(mail_audit(), std::vector<std::string>{"to=gestor@obra.com.br; subject=Relatório de manutenção ✓; via=smtp"});
    EXPECT_EQ(count("error_logs"), 0);
    EXPECT_EQ(everything_logged().find(kSmtpPassword), std::string::npos);
}

TEST_F(EmailTest, SmtpsOnPort465) {
    if (geteuid() != 0) GTEST_SKIP() << "port 465 needs root";
    SmtpServer server("smtps", certs_, smtps_host(), 465);
    // The settings are of the same kind as for STARTTLS, so the port number is all that tells the
    // app to begin with TLS at once.
    configure(smtps_host(), 465);
    auto r = test_mail({{"to", "gestor@obra.com.br"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The route answers 200 even when delivery fails, so the log tables are printed to show the
    // reason.
    EXPECT_EQ(r.json()["sent_via"], "smtp") << everything_logged();
    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["tls"], true);
    EXPECT_EQ(got[0]["auth_login"], kSmtpUser);
    EXPECT_EQ(got[0]["subject"], "Teste de envio");
}

TEST_F(EmailTest, SenderDefaultsToTheLoginName) {
    SmtpServer server("starttls", certs_);
    configure("127.0.0.1", server.port());
    unsetenv("EMAIL_FROM");
    ASSERT_EQ(test_mail({{"to", "a@obra.com.br"}}).json()["sent"], true);
    // An empty value has to fall back to the login name just as a missing one does, hence two
    // mails.
    setenv("EMAIL_FROM", "", 1);
    ASSERT_EQ(test_mail({{"to", "b@obra.com.br"}}).json()["sent"], true);
    auto got = server.messages();
    ASSERT_EQ(got.size(), 2u);
    for (const auto& m : got) {
        EXPECT_EQ(m["mail_from"], kSmtpUser);
        EXPECT_EQ(m["from"], kSmtpUser);
    }
}

TEST_F(EmailTest, ASubjectCannotAddHeadersOrRecipients) {
    SmtpServer server("starttls", certs_);
    configure("127.0.0.1", server.port());
    // The subject holds line breaks, a Bcc line and a blank line followed by text. If the breaks
    // reached the message as they are, they would start a new header and then a new body.
    auto r = test_mail({{"to", "gestor@obra.com.br"}, {"subject", "Oi\r\nBcc: vitima@fora.com\r\n\r\ncorpo falso"}});
    ASSERT_EQ(r.json()["sent"], true) << r.body;
    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["rcpt_tos"], Json::array({"gestor@obra.com.br"}));
    for (const auto& h : got[0]["header_names"]) EXPECT_NE(h, "Bcc");
    // The default body is intact, so the text after the blank line in the subject did not become
    // the body.
    EXPECT_EQ(got[0]["body"], "Este é um teste de envio de e-mail do ZORV-PCM.");
    // A recipient with a line break is refused before anything is sent.
    auto bad = test_mail({{"to", "a@obra.com.br>\r\nRCPT TO:<vitima@fora.com"}});
    EXPECT_EQ(bad.json()["sent"], false);
    // The count is still one, from the first mail.
    EXPECT_EQ(server.messages().size(), 1u);
}

TEST_F(EmailTest, WelcomeMailGoesOutWithLoginAddress) {
    SmtpServer server("starttls", certs_);
    configure("127.0.0.1", server.port());
    // The trailing slash is deliberate: the link expected below has a single slash before "admin".
    setenv("APP_BASE_URL", "https://pcm.exemplo.com.br/", 1);
    auto r = post("/api/admin/auth/register", {{"username", "joana"}, {"email", "joana@obra.com.br"},
                                               {"legal_id", "12345678000190"}, {"temp_password_days", 15}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string temp = r.json()["temp_password"];
    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["subject"], "ZORV-PCM: acesso de teste");
    EXPECT_EQ(got[0]["rcpt_tos"], Json::array({"joana@obra.com.br"}));
    std::string body = got[0]["body"];
    // No full name was given, so the greeting uses the username. The 15 days come from
    // temp_password_days in the request.
    for (const std::string& part : {std::string("Olá, joana!"), std::string("Usuário: joana"), temp, std::string("15 dias"),
                                    std::string("https://pcm.exemplo.com.br/admin/login")})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
    EXPECT_EQ(mail_audit(), std::vector<std::string>{"to=joana@obra.com.br; subject=ZORV-PCM: acesso de teste; via=smtp"});
    EXPECT_EQ(everything_logged().find(temp), std::string::npos);
}

TEST_F(EmailTest, LoginAddressWithoutBaseUrl) {
    SmtpServer server("starttls", certs_);
    configure("127.0.0.1", server.port());
    ASSERT_EQ(post("/api/admin/auth/register", {{"username", "leo"}, {"email", "leo@obra.com.br"}, {"legal_id", "12345678000190"}})
                  .status,
              200);
    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u);
    // The pattern wants the path directly after "acesse: " and a line end directly after it, so a
    // host or a stray prefix would fail the test.
    EXPECT_TRUE(std::regex_search(got[0]["body"].get<std::string>(), std::regex("acesse: /admin/login\n")))
        << got[0]["body"];
}

TEST_F(EmailTest, AMissingSettingMeansNoConnection) {
    SmtpServer server("starttls", certs_);
    // One setting is emptied per round, and configure first puts back the one emptied in the round
    // before.
    for (const char* missing : {"SMTP_SERVER", "SMTP_USERNAME", "SMTP_PASSWORD"}) {
        configure("127.0.0.1", server.port());
        setenv(missing, "", 1);
        auto r = test_mail({{"to", "a@obra.com.br"}});
        EXPECT_EQ(r.json()["sent_via"], "stub") << missing;
    }
    configure("127.0.0.1", server.port());
    // With both removed there is neither a login nor an address to send from.
    unsetenv("SMTP_USERNAME");
    unsetenv("EMAIL_FROM");
    EXPECT_EQ(test_mail({{"to", "a@obra.com.br"}}).json()["sent"], false);
    EXPECT_TRUE(server.messages().empty());
    EXPECT_EQ(server.auth_log(), "");
    // Missing settings count as mail being switched off, not as a failure, so no error is
    // recorded.
    EXPECT_EQ(count("error_logs"), 0);
    // Three mails from the loop and one after it, each recorded although none was sent.
    EXPECT_EQ(mail_audit().size(), 4u);
}

// Each failure leaves one row in error_logs with the reason and one in audit_logs with the unsent
// text, while the caller still gets a 200.
TEST_F(EmailTest, FailuresAreRecordedTwiceAndNeverRaised) {
    SmtpServer tls("starttls", certs_);
    SmtpServer plain("plain", certs_);
    // A port on which nobody listens: take a free one from a server and stop it.
    int closed_port = 0;
    {
        // Leaving this block runs the destructor, which waits for the process to end, so the port
        // is closed before the cases start.
        SmtpServer gone("starttls", certs_);
        closed_port = gone.port();
    }
    // Each case starts from a full working configuration and changes one thing, so the recorded
    // reason can be tied to that change. The port is passed separately because configure needs it
    // before adjust runs.
    struct Case {
        const char* what;
        int port;
        std::function<void()> adjust;
        const char* reason;  // part of the recorded failure text
    } cases[] = {
        {"wrong password", tls.port(), [] { setenv("SMTP_PASSWORD", "errada", 1); }, "Login denied"},
        {"unreachable", closed_port, [] {}, "connect"},
        {"untrusted certificate", tls.port(), [] { unsetenv("SMTP_CA_FILE"); }, "certificate"},
        {"no STARTTLS offered", plain.port(), [] {}, "STARTTLS"},
        {"port not a number", tls.port(), [] { setenv("SMTP_PORT", "smtp", 1); }, "SMTP_PORT"},
    };
    // Serves both as the recipient's number and as the expected row count: after the third case,
    // mail to caso3 must be the third row in both tables.
    int n = 0;
    for (const auto& c : cases) {
        configure("127.0.0.1", c.port);
        // Must come after configure, which would otherwise overwrite the change.
        c.adjust();
        std::string to = "caso" + std::to_string(++n) + "@obra.com.br";
        auto r = test_mail({{"to", to}, {"subject", "Falha"}});
        ASSERT_EQ(r.status, 200) << c.what << " " << r.body;
        // The same reply as with no server configured; the difference shows only in error_logs.
        EXPECT_EQ(r.json(), Json({{"status", "ok"}, {"sent", false}, {"sent_via", "stub"}})) << c.what;
        auto errors = rows("SELECT module, error_type, message, context, stack, status FROM error_logs ORDER BY id");
        ASSERT_EQ(errors.size(), static_cast<size_t>(n)) << c.what;
        const auto& e = errors.back();
        EXPECT_EQ(e["module"].text_or(), "admin") << c.what;
        EXPECT_EQ(e["error_type"].text_or(), "email_send_failure") << c.what;
        EXPECT_NE(e["message"].text_or().find(c.reason), std::string::npos) << c.what << ": " << e["message"].text_or();
        EXPECT_EQ(e["context"].text_or(), "to=" + to + "; subject=Falha") << c.what;
        EXPECT_TRUE(e["stack"].is_null()) << c.what;
        EXPECT_EQ(e["status"].text_or(), "open") << c.what;
        auto audit = mail_audit();
        ASSERT_EQ(audit.size(), static_cast<size_t>(n)) << c.what;
        EXPECT_EQ(audit.back(), "to=" + to + "; subject=Falha; body=Este é um teste de envio de e-mail do ZORV-PCM.") << c.what;
    }
    // No case got as far as handing over a message, on either server.
    EXPECT_TRUE(tls.messages().empty());
    EXPECT_TRUE(plain.messages().empty());
    // Credentials only ever travel inside TLS: the plain server never saw a login.
    EXPECT_EQ(plain.auth_log(), "");
    EXPECT_EQ(everything_logged().find(kSmtpPassword), std::string::npos);
    // The wrong password must stay out of the logs just like the right one.
    EXPECT_EQ(everything_logged().find("errada"), std::string::npos);
}

TEST_F(EmailTest, AFailedWelcomeMailDoesNotFailTheRegistration) {
    // No server is started here; the connection to port 1 is expected to fail.
    configure("127.0.0.1", 1);
    auto r = post("/api/admin/auth/register", {{"username", "rui"}, {"email", "rui@obra.com.br"}, {"legal_id", "12345678000190"}});
    ASSERT_EQ(r.status, 200) << r.body;
    std::string temp = r.json()["temp_password"];
    EXPECT_EQ(count("error_logs", "error_type = 'email_send_failure' AND context = 'to=rui@obra.com.br; subject=ZORV-PCM: acesso de teste'"), 1);
    auto audit = mail_audit();
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0].rfind("to=rui@obra.com.br; subject=ZORV-PCM: acesso de teste; body=", 0), 0u);
    EXPECT_EQ(everything_logged().find(temp), std::string::npos);
    // The token from the reply works, so the account was really created and is usable despite the
    // lost mail.
    EXPECT_EQ(get("/api/admin/auth/me", {bearer(r.json()["token"])}).status, 200);
}

}  // namespace
}  // namespace zorv::testing
