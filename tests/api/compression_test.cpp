// Answers in the codings the client takes: precompressed static files and JSON and HTML
// compressed on the way out, each decompressed here and compared with the plain answer.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "app/http/compression.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

namespace fs = std::filesystem;

// Checks content coding at three levels: the Accept-Encoding parser on its own, JSON and HTML
// answers gzipped while being sent, and static files that have .gz and .br copies on disk. The
// parser test calls its function directly, while the others send whole requests. Gzipped bodies
// are unpacked here and compared with the plain text, so a wrong or cut-off stream fails even when
// the headers are right. The static test builds a second application over a temporary resource
// directory, where it controls the files and their times.
std::string gunzip(const std::string& packed) {
    z_stream z{};
    // Adding 16 to the window size of 15 makes zlib expect a gzip header and trailer, so a bare
    // zlib or deflate stream is rejected.
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    // Each pass refills the same buffer: 20000 bytes of output arrive as 16384 and then 3616.
    // Input that is empty or cut short makes inflate report an error once it can get no further,
    // which ends the loop and fails the check below.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        // Appended before the result is tested, because the call that reports the end of the
        // stream also delivers the last bytes.
        out.append(buf, sizeof buf - z.avail_out);
    }
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END) << "not a complete gzip stream";
    return out;
}

bool varies_on_encoding(const Reply& r) { return r.header("Vary").find("Accept-Encoding") != std::string::npos; }

void write_file(const fs::path& p, const std::string& content) {
    // Binary mode keeps line ends as they are, so the file matches the string byte for byte. The
    // stream closes on return, before a caller sets the file's time.
    std::ofstream out(p, std::ios::binary);
    out << content;
}

TEST(AcceptEncoding, CodingsTakenFromTheHeader) {
    // Names match whole and in any case, and a weight of zero or one that cannot be read refuses
    // the coding. The star covers codings not named elsewhere: in "*, gzip;q=0" br is taken but
    // gzip is not, even though the star comes first.
    struct Case {
        const char* header;
        bool gzip;
        bool br;
    } cases[] = {
        {"", false, false},
        {"gzip, deflate, br", true, true},
        {"GZIP", true, false},
        {" br ;q=0.8 , gzip ; q=0.1", true, true},
        {"gzip;q=0, br", false, true},
        {"*", true, true},
        {"*;q=0", false, false},
        {"*, gzip;q=0", false, true},
        {"gzip;q=abc", false, false},
        {"identity", false, false},
        {"xgzip, gzipx", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http::accepts_coding(c.header, "gzip"), c.gzip) << "'" << c.header << "'";
        EXPECT_EQ(http::accepts_coding(c.header, "br"), c.br) << "'" << c.header << "'";
    }
}

class CompressionTest : public ApiTest {};

TEST_F(CompressionTest, JsonAndPagesAreGzippedOnlyWhenTaken) {
    // Makes the user list long enough to reach the compression threshold, which the size assertion
    // below confirms.
    for (int i = 0; i < 20; ++i) make_user("usuario.compressao." + std::to_string(i), "Senha!123", std::nullopt);
    auto admin = bearer(admin_token());

    for (const char* target : {"/api/admin/users", "/admin/login"}) {
        SCOPED_TRACE(target);
        auto plain = get(target, {admin});
        ASSERT_EQ(plain.status, 200);
        ASSERT_GE(plain.body.size(), http::kCompressFrom);
        EXPECT_FALSE(plain.headers.has("Content-Encoding"));
        // The plain answer must carry Vary too, or a shared cache could hand it to clients that
        // asked for another coding, and the reverse.
        EXPECT_TRUE(varies_on_encoding(plain));

        auto packed = get(target, {admin, {"Accept-Encoding", "gzip, deflate, br"}});
        ASSERT_EQ(packed.status, 200);
        // Answers built per request come only in gzip, even when br is offered as well.
        EXPECT_EQ(packed.header("Content-Encoding"), "gzip");
        EXPECT_TRUE(varies_on_encoding(packed));
        EXPECT_LT(packed.body.size(), plain.body.size());
        EXPECT_EQ(gunzip(packed.body), plain.body);

        // With gzip refused and only br left, the answer goes out plain instead of in a coding the
        // client did not take.
        auto refused = get(target, {admin, {"Accept-Encoding", "gzip;q=0, br"}});
        EXPECT_FALSE(refused.headers.has("Content-Encoding"));
        EXPECT_EQ(refused.body, plain.body);
    }

    // Small answers, and answers that are neither JSON nor HTML, go out as they are.
    auto small = get("/api/version", {{"Accept-Encoding", "gzip"}});
    EXPECT_FALSE(small.headers.has("Content-Encoding"));
    // The whole body is 24 bytes, far too short to be worth packing.
    EXPECT_EQ(small.body, R"({"version":"9.9.9-test"})");
    auto script = get("/static/js/app.js", {{"Accept-Encoding", "identity"}});
    ASSERT_EQ(script.status, 200);
    EXPECT_FALSE(script.headers.has("Content-Encoding"));

    // The CORS layer's Vary is kept beside ours.
    auto cors = get("/api/admin/users", {admin, {"Origin", "http://app.local"}, {"Host", "app.local"}});
    EXPECT_NE(cors.header("Vary").find("Origin"), std::string::npos);
    EXPECT_TRUE(varies_on_encoding(cors));
}

TEST_F(CompressionTest, StaticFilesSendTheirPrecompressedCopy) {
    fs::path root = fs::path(sqlite_dir_) / "resources";
    fs::create_directories(root / "static" / "js");
    // The new root replaces the entire resource directory, so the templates have to be brought
    // along with the static files.
    fs::copy(fs::path(ZORV_SOURCE_DIR) / "templates", root / "templates", fs::copy_options::recursive);
    std::string source;
    for (int i = 0; i < 200; ++i) source += "console.log('linha " + std::to_string(i) + "');\n";
    fs::path file = root / "static" / "js" / "pagina.js";
    write_file(file, source);
    write_file(fs::path(file.string() + ".gz"), http::gzip(source));
    write_file(fs::path(file.string() + ".br"), "brotli-bytes");  // sent as stored, never read
    // The copies were written after the file, so their times are set equal to it. Equal counts as
    // current; only an older copy is passed over.
    auto when = fs::last_write_time(file);
    fs::last_write_time(fs::path(file.string() + ".gz"), when);
    fs::last_write_time(fs::path(file.string() + ".br"), when);

    // A copy, so the fixture's own settings keep their resource directory; the database is shared.
    Settings settings = settings_;
    settings.resource_dir = root.string();
    Application app(settings, database_);
    // An empty argument leaves the header out altogether instead of sending it blank.
    auto fetch = [&](const std::string& accept, const std::string& etag = "") {
        auto req = http::Request::make("GET", "/static/js/pagina.js");
        if (!accept.empty()) req.headers.set("Accept-Encoding", accept);
        if (!etag.empty()) req.headers.set("If-None-Match", etag);
        return app.handle(std::move(req));
    };

    // When both codings are taken br wins, whatever their order in the header; gzip is sent only
    // when br is refused or not named.
    struct Case {
        const char* accept;
        const char* coding;  // "" for the plain file
    } cases[] = {{"gzip, deflate, br", "br"}, {"*", "br"}, {"gzip", "gzip"}, {"br;q=0, gzip", "gzip"},
                 {"", ""},                    {"deflate", ""}};
    std::set<std::string> etags;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        auto r = fetch(c.accept);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.headers.get("Content-Encoding"), c.coding);
        EXPECT_NE(r.headers.get("Vary").find("Accept-Encoding"), std::string::npos);
        // The type is that of the script itself, not of the .gz or .br file the bytes came from.
        EXPECT_EQ(r.headers.get("Content-Type"), "text/javascript; charset=utf-8");
        std::string coding = c.coding;
        if (coding == "br") EXPECT_EQ(r.body, "brotli-bytes");
        else if (coding == "gzip") EXPECT_EQ(gunzip(r.body), source);
        else EXPECT_EQ(r.body, source);
        etags.insert(r.headers.get("ETag"));
        // The 304 answers the ETag of the copy that would be sent.
        EXPECT_EQ(fetch(c.accept, r.headers.get("ETag")).status, 304);
    }
    // Six requests fall into three groups: br, gzip and plain. If two codings shared an ETag, a
    // client could get a 304 for a copy it does not hold.
    EXPECT_EQ(etags.size(), 3u) << "one ETag per coding";

    // A copy older than its file (the file was edited after the copies were made) is not sent.
    fs::last_write_time(file, when + std::chrono::seconds(5));
    auto fresh = fetch("br, gzip");
    EXPECT_EQ(fresh.headers.get("Content-Encoding"), "");
    EXPECT_EQ(fresh.body, source);
}

}  // namespace
}  // namespace zorv::testing
