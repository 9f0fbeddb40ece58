// Header values built from input: nothing in them can end the header line.
#include <gtest/gtest.h>

#include "app/http/header_values.hpp"

namespace zorv::http {
namespace {

// Control characters are dropped. A quote, a backslash or a non-ASCII character becomes one
// underscore per character, not per byte, and only such a replacement adds filename*, which
// carries the name percent-encoded as UTF-8. So "a b.pdf" needs quotes but no filename*.
TEST(ContentDisposition, EveryFileNameBecomesOneSafeValue) {
    struct Case {
        std::string name;
        // Asks for quotes even around a name that could stand bare, such as manual.pdf.
        bool quoted;
        std::string out;
    } cases[] = {
        {"etiqueta_ETQ-9.pdf", false, "attachment; filename=etiqueta_ETQ-9.pdf"},
        {"manual.pdf", true, "attachment; filename=\"manual.pdf\""},
        {"com espaço.pdf", false,
         "attachment; filename=\"com espa_o.pdf\"; filename*=UTF-8''com%20espa%C3%A7o.pdf"},
        {"a b.pdf", false, "attachment; filename=\"a b.pdf\""},
        {"x\r\nSet-Cookie: s=1.pdf", false, "attachment; filename=\"xSet-Cookie: s=1.pdf\""},
        {"diz \"oi\".pdf", false, "attachment; filename=\"diz _oi_.pdf\"; filename*=UTF-8''diz%20%22oi%22.pdf"},
        {"a\\b;c.pdf", true, "attachment; filename=\"a_b;c.pdf\"; filename*=UTF-8''a%5Cb%3Bc.pdf"},
        {std::string("nu\0l.pdf", 8), false, "attachment; filename=nul.pdf"},
        {"ação.csv", false, "attachment; filename=a__o.csv; filename*=UTF-8''a%C3%A7%C3%A3o.csv"},
        {"\r\n", false, "attachment; filename=\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string v = content_disposition("attachment", c.name, c.quoted);
        EXPECT_EQ(v, c.out);
        // Stricter than a CR LF check: raw UTF-8 bytes and DEL must not appear either.
        for (unsigned char ch : v) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f);
    }
}

// In the path, % ? and # are encoded as data, so 100% gives 100%25 and no query or fragment starts
// early. The second slash of a leading // becomes %2F, because a browser would read //name as
// another host.
TEST(Location, PathIsEncodedAgainAndQueryKeptVisible) {
    struct Case {
        std::string path, query, out;
    } cases[] = {
        {"/admin/login", "next=1", "/admin/login?next=1"},
        {"/api/x/1\r\nSet-Cookie: a=b", "", "/api/x/1%0D%0ASet-Cookie:%20a=b"},
        {"/api/materials/ação", "", "/api/materials/a%C3%A7%C3%A3o"},
        {"/a/100%/b?c#d", "", "/a/100%25/b%3Fc%23d"},
        {"//evil.example/x", "", "/%2Fevil.example/x"},
        {"/a", "q=1\r\nX: y#z", "/a?q=1%0D%0AX:%20y%23z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(location_for(c.path, c.query), c.out);
    }
}

}  // namespace
}  // namespace zorv::http
