// What the server agrees to write as a response header: a value built from input must not
// be able to end its header and start others.
#include <gtest/gtest.h>

#include <string>

#include "app/http/message.hpp"

namespace zorv {
namespace {

using namespace std::string_literals;

TEST(ResponseHeaders, Values) {
    struct Case {
        std::string value;
        bool writable;
    } cases[] = {
        {"", true},
        {"/api/maintenance/equipment/1", true},
        {"attachment; filename=\"etiqueta M-0001.pdf\"", true},
        {"text/html; charset=utf-8", true},
        {"a\tb", true},
        {"manutenção", true},  // UTF-8 bytes are obs-text, not control characters
        {"/x\r\nSet-Cookie: a=1", false},
        {"/x\nSet-Cookie: a=1", false},
        {"/x\rSet-Cookie: a=1", false},
        {"a\0b"s, false},
        {"\r\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(http::is_header_value(c.value), c.writable) << testing::PrintToString(c.value);
}

TEST(ResponseHeaders, Names) {
    struct Case {
        std::string name;
        bool writable;
    } cases[] = {
        {"Location", true},
        {"X-Content-Type-Options", true},
        {"x_custom.1!#$%&'*+^`|~", true},
        {"", false},
        {"Set Cookie", false},
        {"Set-Cookie:", false},
        {"X\r\nY", false},
        {"X\0"s, false},
        {"Ação", false},
    };
    for (const auto& c : cases) EXPECT_EQ(http::is_header_name(c.name), c.writable) << testing::PrintToString(c.name);
}

}  // namespace
}  // namespace zorv
