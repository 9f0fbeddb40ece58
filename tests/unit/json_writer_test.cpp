// The streaming JSON writer prints exactly what dump_json prints for the same value, strings
// included (escapes and invalid UTF-8 at every position of the 16-byte scan).
#include <gtest/gtest.h>

#include "app/database/table.hpp"
#include "app/utils/json.hpp"

namespace zorv {
namespace {

void write_value(JsonWriter& w, const Json& v) {
    if (v.is_array()) {
        w.begin_array();
        for (const auto& e : v) write_value(w, e);
        w.end_array();
    } else if (v.is_object()) {
        w.begin_object();
        for (auto it = v.begin(); it != v.end(); ++it) {
            w.key(it.key());
            write_value(w, it.value());
        }
        w.end_object();
    } else if (v.is_number_integer()) {
        w.integer(v.get<int64_t>());
    } else if (v.is_number_float()) {
        w.number(v.get<double>());
    } else if (v.is_string()) {
        w.string(v.get<std::string>());
    } else {
        w.value(v);
    }
}

std::string written(const Json& v) {
    std::string out;
    JsonWriter w(out);
    write_value(w, v);
    return out;
}

TEST(JsonWriter, PrintsWhatDumpPrints) {
    Json cases = Json::array();
    cases.push_back(Json::array());
    cases.push_back(Json::object());
    cases.push_back({{"a", 1}, {"b", Json::array({1.5, 2.0, -0.0, 1e20, nullptr, true})}, {"c", Json::object()}});
    cases.push_back(Json::array({Json::array(), Json::array({Json::object()}), "x"}));
    Json row = Json::object();
    row["preço"] = "Escavadeira Hidráulica 320D \"nova\" \\ linha\nseguinte\ttab";
    row["vazio"] = "";
    cases.push_back(Json::array({row, row}));
    for (const auto& c : cases) EXPECT_EQ(written(c), dump_json(c)) << dump_json(c);
}

TEST(JsonWriter, StringsAtEveryOffset) {
    const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\x01'), "ç", "\xff", "\xe2\x82", "€"};
    for (const auto& special : specials)
        for (size_t at = 0; at < 40; ++at) {
            std::string s(40, 'a');
            s.insert(at, special);
            EXPECT_EQ(written(Json(s)), dump_json(Json(s))) << "offset " << at;
        }
}

TEST(JsonWriter, RowColumnsMatchRowJson) {
    db::Table t("probe", {db::id(), db::text("name", 20), db::real("reading"), db::boolean("active"),
                          db::datetime("created_at"), db::date("due"), db::json("extra")});
    auto cols = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"id", "name", "reading", "active", "created_at", "due", "extra"});
    std::vector<db::Row> rows{
        db::Row(cols, {db::Value(int64_t{7}), db::Value("Pá carregadeira"), db::Value(int64_t{1000}), db::Value(int64_t{1}),
                       db::Value("2026-12-20 10:11:12.123456"), db::Value("2026-12-31 00:00:00"), db::Value("{\"k\":[1,2]}")}),
        db::Row(cols, {db::Value(int64_t{8}), db::Value(), db::Value(2.5), db::Value(int64_t{0}), db::Value("não é data"),
                       db::Value(), db::Value("não é json")})};
    for (const auto& row : rows) {
        std::string out;
        JsonWriter w(out);
        w.begin_object();
        t.write_columns(w, row, {"id", "name", "reading", "active", "created_at", "due", "extra", "missing"});
        w.end_object();
        EXPECT_EQ(out, dump_json(t.row_json(row, {"id", "name", "reading", "active", "created_at", "due", "extra", "missing"})));
    }
}

}  // namespace
}  // namespace zorv
