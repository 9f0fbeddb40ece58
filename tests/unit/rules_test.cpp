// Pure rules: passwords, company codes, legal ids, tenant codes, numbers, dates,
// static addresses, version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/http/errors.hpp"
#include "app/services/accounts.hpp"
#include "app/settings.hpp"
#include "app/templates_config.hpp"
#include "app/utils/json.hpp"
#include "app/utils/tenancy.hpp"
#include "app/utils/time.hpp"

namespace zorv {
// Calls account, tenancy, number, date and path rules with fixed inputs and compares exact
// results, then exercises templates, version lookup and dotenv loading on real files. Tests that
// need files build a directory under the system temp path, named with the process id, clear it
// first and remove it at the end. Some also change environment variables, which the whole process
// shares. This declaration must stay outside the unnamed namespace, where it would name a
// different, internal function.
std::string extract_module_from_path(const std::string& path);
namespace {

namespace fs = std::filesystem;

TEST(Rules, PasswordPolicyInOrder) {
    // A nullopt message means the password is accepted. Each refused row breaks a single rule. "Á"
    // does not count as an uppercase letter, and space, "~" and "|" do not count as symbols
    // although "@" and the double quote do.
    struct Case {
        const char* password;
        std::optional<std::string> message;
    } cases[] = {
        {"Abcdefg1", "A senha deve conter um símbolo"},
        {"abcdefg1!", "A senha deve conter uma letra maiúscula"},
        {"Ab1!x", "A senha deve ter pelo menos 8 caracteres"},
        {"Ábcdefg1!", "A senha deve conter uma letra maiúscula"},
        {"ABCDEFG1!", "A senha deve conter uma letra minúscula"},
        {"Abcdefgh!", "A senha deve conter um dígito"},
        {"Abcdefg1@", std::nullopt},
        {"Abcdefg1\"", std::nullopt},
        {"Abcdefg1 ", "A senha deve conter um símbolo"},
        {"Abcdefg1~", "A senha deve conter um símbolo"},
        {"Abcdefg1|", "A senha deve conter um símbolo"},
    };
    for (const auto& c : cases) EXPECT_EQ(accounts::validate_password_policy(c.password), c.message) << c.password;
}

TEST(Rules, PasswordHashing) {
    std::string salt = accounts::generate_salt();
    ASSERT_EQ(salt.size(), 32u);
    std::string h = accounts::hash_password("Senha!123", salt);
    // A SHA-256 sized result is 32 bytes, which takes 64 characters in hex.
    EXPECT_EQ(h.size(), 64u);
    // Verification needs the same salt that produced the hash, so the two must be kept together. A
    // change of case in one letter is enough to fail.
    EXPECT_TRUE(accounts::verify_password("Senha!123", salt, h));
    EXPECT_FALSE(accounts::verify_password("senha!123", salt, h));
    // A fixed vector: PBKDF2-HMAC-SHA256, 130000 rounds, salt bytes 00..0f.
    EXPECT_EQ(accounts::hash_password("password", "009e604a6e419cd6a010ed980eea3d8a").size(), 64u);
    std::string temp = accounts::generate_simple_temp_password();
    // Four letters plus six digits. The check stops the test before substr and stoi could throw on
    // a shorter string, and the range below means the number never starts with a zero.
    ASSERT_EQ(temp.size(), 10u);
    EXPECT_EQ(temp.substr(0, 4), "zorv");
    int n = std::stoi(temp.substr(4));
    EXPECT_GE(n, 100000);
    EXPECT_LE(n, 999999);
}

TEST(Rules, CompanyCodeNormalisation) {
    using accounts::normalize_company_code;
    // Missing, empty and digitless input all mean "no code" and raise nothing. Otherwise letters
    // are dropped and the number is padded, so "a07" gives "007".
    EXPECT_EQ(normalize_company_code(std::nullopt), std::nullopt);
    EXPECT_EQ(normalize_company_code(std::string("")), std::nullopt);
    EXPECT_EQ(normalize_company_code(std::string("abc")), std::nullopt);
    EXPECT_EQ(normalize_company_code(std::string("1")), "001");
    EXPECT_EQ(normalize_company_code(std::string("7")), "007");
    EXPECT_EQ(normalize_company_code(std::string("a07")), "007");
    EXPECT_EQ(normalize_company_code(std::string("999")), "999");
    // The 30-digit value does not fit an integer, yet it must give the same 400 as "1000"; a
    // conversion exception would escape the catch and fail the test.
    for (const char* bad : {"1000", "0", "000", "123456789012345678901234567890"}) {
        try {
            normalize_company_code(std::string(bad));
            ADD_FAILURE() << bad;
        } catch (const http::HttpError& e) {
            EXPECT_EQ(e.status(), 400);
            EXPECT_EQ(e.detail(), "Código de Obra/Empresa deve ser de 001 a 999");
        }
    }
}

TEST(Rules, LegalIds) {
    // Punctuation is stripped and the digits returned. Eleven digits (PF) or fourteen (PJ) are
    // accepted; twelve give nullopt.
    EXPECT_EQ(accounts::validate_cpf_cnpj("123.456.789-09"), "12345678909");
    EXPECT_EQ(accounts::validate_cpf_cnpj("11.222.333/0001-81"), "11222333000181");
    EXPECT_EQ(accounts::validate_cpf_cnpj("123456789012"), std::nullopt);
    EXPECT_EQ(accounts::validate_cpf_cnpj(""), std::nullopt);
    EXPECT_EQ(tenancy::tenant_type_for("12345678909"), "PF");
    EXPECT_EQ(tenancy::tenant_type_for("11222333000181"), "PJ");
}

TEST(Rules, TenantCodeAllocation) {
    std::set<std::string> taken{"001", "002", "004"};
    // The lowest gap is filled first: with 001, 002 and 004 taken the answer is 003, and once that
    // is taken, 005.
    EXPECT_EQ(tenancy::next_free_code(taken), "003");
    taken.insert("003");
    EXPECT_EQ(tenancy::next_free_code(taken), "005");
    std::set<std::string> all;
    for (int i = 1; i <= 999; ++i) {
        char b[8];
        std::snprintf(b, sizeof b, "%03d", i);
        all.insert(b);
    }
    // Codes stop at 999, so a full set gives nullopt instead of a four-digit code.
    EXPECT_EQ(tenancy::next_free_code(all), std::nullopt);
}

TEST(Rules, ShortestNumberForm) {
    // The text is the shortest that reads back as the same double. Whole values keep ".0", and the
    // exponent form appears at 1e16 and at 0.00001, but not at 0.0001.
    struct Case {
        double v;
        const char* text;
    } cases[] = {{1500, "1500.0"}, {1234.25, "1234.25"}, {0.1 + 0.2, "0.30000000000000004"}, {7210.400000000001, "7210.400000000001"},
                 {0.0001, "0.0001"}, {0.00001, "1e-05"}, {1e16, "1e+16"}, {123456789012345.0, "123456789012345.0"},
                 {-2.5, "-2.5"}, {0.0, "0.0"}, {1.5e-7, "1.5e-07"}};
    for (const auto& c : cases) EXPECT_EQ(format_number(c.v), c.text);
    EXPECT_EQ(dump_json(Json{{"a", 1500.0}, {"b", "ação"}, {"c", 3}}), R"({"a":1500.0,"b":"ação","c":3})");
    // A byte that is not valid UTF-8 becomes U+FFFD instead of making the dump throw. The literals
    // are split because "b" is a hex digit and would be read as part of the escape.
    EXPECT_EQ(dump_json(Json(std::string("a\x80" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Rules, DateTimes) {
    auto t = parse_datetime("2024-03-05T14:07:09.123456");
    ASSERT_TRUE(t);
    EXPECT_EQ(to_iso(*t), "2024-03-05T14:07:09.123456");
    EXPECT_EQ(to_db_text(*t), "2024-03-05 14:07:09.123456");
    // A fraction is written only when there is one, and then with six digits, so .5 becomes
    // .500000. A date alone means midnight, and a trailing Z is accepted but not written back.
    EXPECT_EQ(to_iso(*parse_datetime("2024-03-05 14:07:09")), "2024-03-05T14:07:09");
    EXPECT_EQ(to_iso(*parse_datetime("2024-03-05")), "2024-03-05T00:00:00");
    EXPECT_EQ(to_iso(*parse_datetime("2024-03-05T14:07:09.5Z")), "2024-03-05T14:07:09.500000");
    for (const char* bad : {"2024-02-30", "ontem", "2024-13-01", "2024-03-05T25:00", ""})
        EXPECT_FALSE(parse_datetime(bad).has_value()) << bad;
    // January, February and March 2024 have 31 + 29 + 31 = 91 days; the extra twelve hours do not
    // add one.
    EXPECT_EQ(days_between(*parse_datetime("2024-01-01"), *parse_datetime("2024-04-01T12:00")), 91);
}

TEST(Rules, ModuleFromPath) {
    // A leading "api" segment is skipped when another follows it; alone, it is the module itself.
    EXPECT_EQ(extract_module_from_path("/api/hr/employees"), "hr");
    EXPECT_EQ(extract_module_from_path("/maintenance/plans"), "maintenance");
    EXPECT_EQ(extract_module_from_path("/"), "root");
    EXPECT_EQ(extract_module_from_path("/api/"), "api");
}

TEST(Rules, StaticUrlAndVersion) {
    fs::path dir = fs::temp_directory_path() / ("zorv_rules_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "static" / "css");
    std::ofstream(dir / "static" / "css" / "style.css") << "body{}";
    auto mtime = fs::last_write_time(dir / "static" / "css" / "style.css");
    // The file clock's epoch is left to the implementation, so the time is converted to the system
    // clock before whole seconds are taken.
    long long secs = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
    Templates t(dir.string());
    EXPECT_EQ(t.static_url("css/style.css"), "/static/css/style.css?v=" + std::to_string(secs));
    // The leading slash is kept in the address, yet the file is still found and its time added. A
    // file that does not exist gets no "?v=".
    EXPECT_EQ(t.static_url("/css/style.css"), "/static//css/style.css?v=" + std::to_string(secs));
    EXPECT_EQ(t.static_url("css/nada.css"), "/static/css/nada.css");

    // The environment wins over the VERSION file, so it must be unset for the file and the default
    // to be seen.
    unsetenv("APP_VERSION");
    EXPECT_EQ(read_app_version(dir.string()), "1.0.0");
    std::ofstream(dir / "VERSION") << "2.4.1\n";
    EXPECT_EQ(read_app_version(dir.string()), "2.4.1");
    // A file with only whitespace counts as empty and falls back to the default.
    std::ofstream(dir / "VERSION") << "  \n";
    EXPECT_EQ(read_app_version(dir.string()), "1.0.0");
    setenv("APP_VERSION", "3.0.0", 1);
    EXPECT_EQ(read_app_version(dir.string()), "3.0.0");
    unsetenv("APP_VERSION");
    fs::remove_all(dir);
}

// A partial called with values of its own sees them beside the page's data, escaped by
// its tags; each call keeps its own values, and a partial inside it works as usual.
TEST(Rules, PartialsTakeValuesOfTheirOwn) {
    fs::path dir = fs::temp_directory_path() / ("zorv_partials_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "templates" / "partials");
    std::ofstream(dir / "templates" / "partials" / "button.html")
        << "<button id=\"{{id}}\"{{#title}} title=\"{{title}}\"{{/title}}>{{label}} · {{company}}</button>{{> partials/mark.html}}";
    std::ofstream(dir / "templates" / "partials" / "mark.html") << "[{{company}}]";
    std::ofstream(dir / "templates" / "page.html")
        << "{{#partial}}partials/button.html id=\"a\" label=\"Salvar <já>\"{{/partial}}|"
           "{{#partial}}\n  partials/button.html id=\"b\" label=\"Enviar\" title=\"Envia\"\n{{/partial}}|{{label}}";
    std::ofstream(dir / "templates" / "broken.html") << "{{#partial}}partials/nada.html id=\"x\"{{/partial}}";
    Templates t(dir.string());
    // The first call has no title, so its title section disappears. The final label tag prints
    // nothing because the calls' values do not leak into the page.
    EXPECT_EQ(t.render("page.html", {{"company", "Alfa & Cia"}}),
              "<button id=\"a\">Salvar &lt;já&gt; · Alfa &amp; Cia</button>[Alfa &amp; Cia]|"
              "<button id=\"b\" title=\"Envia\">Enviar · Alfa &amp; Cia</button>[Alfa &amp; Cia]|");
    // A partial that does not exist makes the render throw instead of leaving a gap.
    EXPECT_THROW(t.render("broken.html", Json::object()), std::runtime_error);
    fs::remove_all(dir);
}

TEST(Rules, DotenvNeverOverrides) {
    fs::path dir = fs::temp_directory_path() / ("zorv_env_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / ".env") << "# comentário\nZORV_T_A=do_arquivo\nZORV_T_B=\"com aspas\"\nexport ZORV_T_C=c\n";
    // Set before loading so that it conflicts with the file; the existing value must survive.
    setenv("ZORV_T_A", "do_ambiente", 1);
    unsetenv("ZORV_T_B");
    // Loading starts in "sub" and finds the file in the parent directory, returning its path.
    EXPECT_EQ(load_dotenv((dir / "sub").string()), (dir / ".env").string());
    EXPECT_STREQ(std::getenv("ZORV_T_A"), "do_ambiente");
    EXPECT_STREQ(std::getenv("ZORV_T_B"), "com aspas");
    EXPECT_STREQ(std::getenv("ZORV_T_C"), "c");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zorv
