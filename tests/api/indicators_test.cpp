// Maintenance indicators over the report routes: each figure from rows inserted for one
// tenant while another tenant's rows must never count.
#include "app/utils/rounding.hpp"
#include "app/utils/time.hpp"
#include "maintenance_fixture.hpp"

namespace zorv::testing {
namespace {

using namespace std::chrono;

// The optional is dereferenced without a check, so the text must be one that parse_datetime can
// read. The function h below builds its offsets on it.
DateTime at(const std::string& iso) { return *parse_datetime(iso); }
// Hours after the start of March 2025.
DateTime h(double hours) { return at("2025-03-01T00:00:00") + microseconds(static_cast<long long>(hours * 3600e6)); }

// Adds helpers for the two row kinds these indicators read: closed work orders and weekly hours.
class IndicatorsTest : public MaintenanceApiTest {
protected:
    // A status other than 200 is reported with the path and body but does not stop the test, since
    // ASSERT macros need a void function.
    Json get_a(const std::string& path) {
        auto r = a("GET", path);
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return r.json();
    }
    // The status is always closed, and the type defaults to corrective, the one that counts as a
    // failure. A nullopt start is stored as null, for orders that have a completion but no
    // measurable repair time.
    int64_t closed(int64_t tenant, int64_t equipment, std::optional<DateTime> started, DateTime completed,
                   const std::string& type = "Corretiva", Values extra = {}) {
        extra.emplace_back("status", "Fechada");
        extra.emplace_back("type", type);
        extra.emplace_back("started_at", started ? db::Value(*started) : db::Value());
        extra.emplace_back("completed_at", completed);
        // The counter rises before use, so a test's first order is 100001 and no two orders made
        // here share a number, whichever tenant they belong to.
        return make_work_order(tenant, equipment, std::to_string(100000 + ++numbers_), extra);
    }
    // The key is stored as given, without checking, so tests can write malformed weeks. No tenant
    // is set: the hours belong to one only through the equipment.
    void week(int64_t equipment, const std::string& key, double hours) {
        insert(models::weekly_hours, {{"equipment_id", equipment}, {"week", key}, {"total_hours", hours}});
    }
    // GoogleTest builds a new fixture object for each test, so the numbering restarts every time.
    int numbers_ = 0;
};

// Takes integer and floating JSON numbers alike, so a 0 and a 0.0 compare equal.
double num(const Json& j) { return j.get<double>(); }

// The label -> value pairs of a grouped answer.
std::vector<std::pair<std::string, double>> pairs(const Json& grouped, const char* key) {
    // The answer's own order is kept, so a comparison with the result also checks how the groups
    // are sorted.
    std::vector<std::pair<std::string, double>> out;
    for (const auto& g : grouped) out.emplace_back(g["label"].get<std::string>(), num(g[key]));
    return out;
}

// The tenant has a machine but no work orders, fuellings or logs. Whole objects are compared, so
// an extra key, such as the period given when there is data, would fail too.
TEST_F(IndicatorsTest, EmptyPeriodsAnswerZerosWithoutDividing) {
    make_equipment(tenant_a_, "ESC-01");
    EXPECT_EQ(get_a("/api/reports/kpis/mttr"), Json({{"mttr_hours", 0}, {"count", 0}}));
    EXPECT_EQ(get_a("/api/reports/kpis/mtbf"), Json({{"mtbf_hours", 0}, {"failures_count", 0}}));
    for (auto path : {"/api/reports/kpis/mttr-grouped", "/api/reports/kpis/mtbf-grouped"})
        EXPECT_EQ(get_a(path), Json({{"grouped", Json::array()}, {"overall", 0}})) << path;
    EXPECT_EQ(get_a("/api/reports/fuel-consumption"), Json({{"grouped", Json::array()}}));
    auto costs = get_a("/api/reports/maintenance-costs");
    EXPECT_EQ(costs, Json::array());
    EXPECT_EQ(get_a("/api/reports/technician-productivity"), Json::array());
}

TEST_F(IndicatorsTest, MttrAndMtbfFigures) {
    // The categories are stored in full, and the grouped answers below show them abbreviated.
    int64_t a1 = make_equipment(tenant_a_, "A", {{"category", "Escavadeira Hidráulica"}});
    int64_t b1 = make_equipment(tenant_a_, "B", {{"category", "Caminhão Basculante"}});
    // A fails at hours 0 and 10, B at 5 and 25; repairs of 2, 4, 6 and 8 hours.
    closed(tenant_a_, a1, h(-2), h(0));
    closed(tenant_a_, a1, h(6), h(10));
    closed(tenant_a_, b1, h(-1), h(5));
    closed(tenant_a_, b1, h(17), h(25));
    // Another tenant's orders never count.
    int64_t other = make_equipment(tenant_b_, "X");
    closed(tenant_b_, other, h(0), h(100));
    closed(tenant_b_, other, h(0), h(300));

    // (2 + 4 + 6 + 8) / 4 = 5. Tenant B's repairs of 100 and 300 hours would move the mean far
    // away.
    auto mttr = get_a("/api/reports/kpis/mttr");
    EXPECT_EQ(num(mttr["mttr_hours"]), 5.0);
    EXPECT_EQ(mttr["count"], 4);
    EXPECT_EQ(mttr["period"], "início até hoje");

    // Failures are put in time order across machines before taking gaps: 0, 5, 10, 25 give 25 / 3
    // = 8.33.
    auto mtbf = get_a("/api/reports/kpis/mtbf");
    EXPECT_EQ(num(mtbf["mtbf_hours"]), 8.33);  // intervals 5, 5 and 15 across the fleet
    EXPECT_EQ(mtbf["failures_count"], 4);
    EXPECT_TRUE(mtbf["equipment_id"].is_null());
    // For B alone the failures are at 5 and 25, one interval of 20.
    EXPECT_EQ(num(get_a("/api/reports/kpis/mtbf?equipment_id=" + std::to_string(b1))["mtbf_hours"]), 20.0);
    EXPECT_EQ(get_a("/api/reports/kpis/mtbf?equipment_id=0")["equipment_id"], 0);  // 0 is the whole fleet
    EXPECT_EQ(num(get_a("/api/reports/kpis/mtbf?equipment_id=0")["mtbf_hours"]), 8.33);

    // Gaps are taken inside each group, so A gives 10 and B 20. The overall of 15 comes from those
    // values and differs from the fleet's 8.33, where the machines' failures interleave.
    auto by_eq = get_a("/api/reports/kpis/mtbf-grouped");
    EXPECT_EQ(pairs(by_eq["grouped"], "mtbf_hours"), (std::vector<std::pair<std::string, double>>{{"A", 10.0}, {"B", 20.0}}));
    EXPECT_EQ(num(by_eq["overall"]), 15.0);
    // Any other grouping, "class" included, groups by category.
    for (auto g : {"category", "class"}) {
        auto r = get_a(std::string("/api/reports/kpis/mtbf-grouped?group_by=") + g);
        EXPECT_EQ(pairs(r["grouped"], "mtbf_hours"),
                  (std::vector<std::pair<std::string, double>>{{"Esc. Hid.", 10.0}, {"Cam. Bas.", 20.0}}));
        // Repairs of 2 and 4 hours average 3, those of 6 and 8 average 7.
        auto m = get_a(std::string("/api/reports/kpis/mttr-grouped?group_by=") + g);
        EXPECT_EQ(pairs(m["grouped"], "mttr_hours"),
                  (std::vector<std::pair<std::string, double>>{{"Esc. Hid.", 3.0}, {"Cam. Bas.", 7.0}}));
    }
    auto mttr_eq = get_a("/api/reports/kpis/mttr-grouped");
    EXPECT_EQ(pairs(mttr_eq["grouped"], "mttr_hours"), (std::vector<std::pair<std::string, double>>{{"A", 3.0}, {"B", 7.0}}));
    EXPECT_EQ(num(mttr_eq["overall"]), 5.0);
}

TEST_F(IndicatorsTest, MtbfOfOneMachineAndTheRepairSetsEdges) {
    int64_t e = make_equipment(tenant_a_, "ESC-01");
    // A single failure has no interval, so MTBF is 0 while the failure itself is still counted.
    closed(tenant_a_, e, h(0), h(0));
    EXPECT_EQ(get_a("/api/reports/kpis/mtbf"), Json({{"mtbf_hours", 0}, {"failures_count", 1}}));
    closed(tenant_a_, e, std::nullopt, h(10));  // no start: absent from MTTR, a failure for MTBF
    closed(tenant_a_, e, h(33), h(30));          // completed before its start: -3 plain, 0 grouped
    closed(tenant_a_, e, h(0), h(50), "Preventiva");  // a repair, not a failure
    // Both dates are set, but the order is not closed, so neither indicator may count it. Its
    // number is given by hand, far above those the counter reaches.
    make_work_order(tenant_a_, e, "199999", {{"status", "Aberta"}, {"completed_at", h(60)}, {"started_at", h(0)}});

    auto mtbf = get_a("/api/reports/kpis/mtbf");
    // The failures at 0, 10 and 30 leave gaps of 10 and 20, mean 15. The preventive order at 50
    // would have added a third gap.
    EXPECT_EQ(num(mtbf["mtbf_hours"]), 15.0);
    EXPECT_EQ(mtbf["failures_count"], 3);
    auto mttr = get_a("/api/reports/kpis/mttr");
    // The three repairs with a start are those completed at 0, 30 and 50, the preventive one
    // included.
    EXPECT_EQ(mttr["count"], 3);
    // The plain figure keeps the negative duration: 47 / 3 = 15.67.
    EXPECT_EQ(num(mttr["mttr_hours"]), round_to((0.0 - 3.0 + 50.0) / 3, 2));
    // The grouped figure raises the negative duration to 0 first, hence 50 / 3 = 16.67 from the
    // same orders.
    auto grouped = get_a("/api/reports/kpis/mttr-grouped");
    EXPECT_EQ(num(grouped["overall"]), round_to((0.0 + 0.0 + 50.0) / 3, 2));
    // A work order of a machine the tenant does not have still counts.
    closed(tenant_a_, make_equipment(tenant_b_, "FORA"), h(0), h(1));
    // The machine belongs to tenant B, so its category is not available to tenant A and the order
    // falls in the group without one, listed last.
    auto labels = pairs(get_a("/api/reports/kpis/mttr-grouped?group_by=category")["grouped"], "mttr_hours");
    EXPECT_EQ(labels.back().first, "Sem categoria");
    auto eq_labels = pairs(get_a("/api/reports/kpis/mttr-grouped")["grouped"], "mttr_hours");
    // The id in the label varies, so only the prefix is checked: rfind with position 0 returns 0
    // exactly when the text starts with "Eq ".
    EXPECT_EQ(eq_labels.back().first.rfind("Eq ", 0), 0u);
}

// One order is completed at 10:00 on 31 March and one on 28 February, so each count tells which
// side of a bound an order fell on.
TEST_F(IndicatorsTest, PeriodBoundsOnCompletion) {
    int64_t e = make_equipment(tenant_a_, "ESC-01");
    closed(tenant_a_, e, at("2025-03-31T08:00:00"), at("2025-03-31T10:00:00"));
    closed(tenant_a_, e, at("2025-02-28T08:00:00"), at("2025-02-28T09:00:00"));
    struct Case {
        std::string query;
        int count;
    };
    // With end_date=2025-03-31 the order completed at 10:00 that day is already too late and the
    // February one is the 1 left. Naming the last second of the day brings it back.
    const std::vector<Case> cases{
        {"", 2},
        {"?start_date=2025-03-01", 1},
        {"?end_date=2025-03-31", 1},  // a date alone is that day's midnight
        {"?end_date=2025-03-31T23:59:59", 2},
        {"?start_date=2025-03-31T10:00:00&end_date=2025-03-31T10:00:00", 1},  // both bounds inclusive
        {"?start_date=2025-04-01", 0},
        {"?start_date=&end_date=", 2},  // empty values are absent
    };
    for (const auto& c : cases) EXPECT_EQ(get_a("/api/reports/kpis/mttr" + c.query)["count"], c.count) << c.query;
    // A start without an end is described as running up to today.
    EXPECT_EQ(get_a("/api/reports/kpis/mttr?start_date=2025-03-01")["period"], "2025-03-01 até hoje");
}

TEST_F(IndicatorsTest, UnreadableQueryValuesAre422) {
    // The list mixes unreadable dates, a day that February does not have, an hour of 99, numbers
    // written as words, and required parameters left out: the month or both values for the quota,
    // the equipment for the breakdown.
    for (std::string path : {"/api/reports/kpis/mttr?start_date=31/03/2025", "/api/reports/kpis/mtbf?end_date=amanhã",
                             "/api/reports/availability?start_date=2025-02-30", "/api/reports/kpis/mtbf?equipment_id=x",
                             "/api/reports/utilization?year=dois", "/api/reports/exceeded-quota?year=2025",
                             "/api/reports/exceeded-quota", "/api/reports/maintenance-costs/breakdown",
                             "/api/reports/fuel-consumption?start_date=2025-03-01T99:00"}) {
        auto r = a("GET", path);
        EXPECT_EQ(r.status, 422) << path << " " << r.body;
    }
    // Both bad values are reported at once, one detail entry each, rather than stopping at the
    // first.
    auto r = a("GET", "/api/reports/kpis/mttr?start_date=x&end_date=y");
    ASSERT_EQ(r.status, 422);
    EXPECT_EQ(r.json()["detail"].size(), 2u);
    // These calls go out without a tenant's login and must be refused, with or without the /api
    // prefix.
    EXPECT_EQ(get("/api/reports/kpis/mttr").status, 401);
    EXPECT_EQ(get("/reports/availability").status, 401);
    // A trailing Z is a readable date: the answer is 200, with count 0 because this test inserts
    // no orders.
    EXPECT_EQ(get_a("/api/reports/kpis/mttr?start_date=2025-03-01T00:00:00Z")["count"], 0);
}

// Availability is worked out per machine as the share of the period not spent in corrective
// repair, then averaged over the machines of a group.
TEST_F(IndicatorsTest, AvailabilityHoursAndDrillDown) {
    int64_t e1 = make_equipment(tenant_a_, "ESC-01", {{"category", "Escavadeira Hidráulica"}, {"equipment_class", "Linha Amarela"}});
    int64_t e2 = make_equipment(tenant_a_, "ESC-02", {{"category", "Escavadeira Hidráulica"}, {"equipment_class", "Linha Amarela"}});
    // No equipment_class is set, which produces the "Sem classe" group below.
    int64_t e3 = make_equipment(tenant_a_, "CAM-01", {{"category", "Caminhões"}});
    // 48 hours of corrective repair in a 10-day period (240 hours) on ESC-01; ESC-02 down longer than the period.
    closed(tenant_a_, e1, at("2025-03-02T00:00:00"), at("2025-03-04T00:00:00"));
    closed(tenant_a_, e2, at("2025-01-01T00:00:00"), at("2025-03-05T00:00:00"));
    closed(tenant_a_, e3, at("2025-03-06T00:00:00"), at("2025-03-07T00:00:00"), "Preventiva");  // not downtime
    closed(tenant_b_, make_equipment(tenant_b_, "B-01"), at("2025-03-02T00:00:00"), at("2025-03-09T00:00:00"));

    // Both end days count in full: 1 to 10 March is 10 x 24 = 240 hours.
    const std::string period = "start_date=2025-03-01&end_date=2025-03-10";
    auto r = get_a("/api/reports/availability?" + period);
    EXPECT_EQ(r["period_hours"], 240);
    // Only the two corrective orders count, not the preventive one or tenant B's.
    EXPECT_EQ(r["work_orders_count"], 2);
    EXPECT_EQ(r["has_data"], true);
    // ESC-01 is available (240 - 48) / 240 = 80% of the time and ESC-02 0%, so their category
    // averages 40.
    EXPECT_EQ(pairs(r["grouped"], "availability_percent"),
              (std::vector<std::pair<std::string, double>>{{"Esc. Hid.", 40.0}, {"Cam.", 100.0}}));
    // The overall is the mean over machines, (80 + 0 + 100) / 3 = 60, not the mean of the two
    // groups, which would be 70.
    EXPECT_EQ(num(r["overall"]), 60.0);
    auto by_class = get_a("/api/reports/availability?group_by=class&" + period);
    EXPECT_EQ(pairs(by_class["grouped"], "availability_percent"),
              (std::vector<std::pair<std::string, double>>{{"Linha Amarela", 40.0}, {"Sem classe", 100.0}}));
    // A grouping the route does not know puts all machines in one group, "Geral", with the overall
    // figure.
    EXPECT_EQ(pairs(get_a("/api/reports/availability?group_by=model&" + period)["grouped"], "availability_percent"),
              (std::vector<std::pair<std::string, double>>{{"Geral", 60.0}}));

    // The drill-down matches the category as stored, here percent-encoded. The abbreviated label
    // shown in the grouped answer finds nothing, as the "Esc. Hid." query below shows.
    auto d = get_a("/api/reports/availability/details?group_by=category&label=Escavadeira%20Hidr%C3%A1ulica&" + period);
    EXPECT_EQ(d["count"], 2);
    EXPECT_EQ(d["items"][0]["prefix"], "ESC-01");
    EXPECT_EQ(num(d["items"][0]["availability_percent"]), 80.0);
    EXPECT_EQ(num(d["items"][1]["availability_percent"]), 0.0);  // never negative
    EXPECT_EQ(d["items"][0]["equipment"], "Escavadeira ESC-01");
    EXPECT_EQ(get_a("/api/reports/availability/details?group_by=category&label=Esc.%20Hid.&" + period)["count"], 0);
    // Without group_by and label no machine is filtered out, and the answer reports the defaults
    // it used.
    auto all = get_a("/api/reports/availability/details?" + period);
    EXPECT_EQ(all["count"], 3);
    EXPECT_EQ(all["label"], "");
    EXPECT_EQ(all["group_by"], "class");
    EXPECT_EQ(all["items"][0]["prefix"], "CAM-01");  // sorted by availability, highest first
    EXPECT_TRUE(all["items"][0]["class"].is_null());
}

TEST_F(IndicatorsTest, AvailabilityPeriodEdges) {
    make_equipment(tenant_a_, "ESC-01");
    struct Case {
        std::string query;
        long long hours;
    };
    // Times of day are ignored and whole calendar days counted: 18:00 on the 1st to 06:00 on the
    // 2nd is 2 x 24 = 48. A period that ends before it starts is held at 1 hour, so there is never
    // a division by zero. With only an end, the start is 30 days earlier, giving 31 x 24 = 744.
    const std::vector<Case> cases{
        {"", 744},  // 30 days back: 31 calendar days with both ends
        {"?start_date=2025-03-01T18:00&end_date=2025-03-02T06:00", 48},
        {"?start_date=2025-03-10&end_date=2025-03-01", 1},
        {"?end_date=2025-03-31", 744},
    };
    for (const auto& c : cases) {
        auto r = get_a("/api/reports/availability" + c.query);
        EXPECT_EQ(r["period_hours"], c.hours) << c.query;
        EXPECT_EQ(r["has_data"], false);
        // Without work orders the machine counts as fully available, so has_data is what tells a
        // real 100% from a period with nothing recorded.
        EXPECT_EQ(num(r["overall"]), 100.0);
    }
    // No equipment at all: overall 0.
    EXPECT_EQ(b("GET", "/api/reports/availability").json()["overall"], 0);
}

// Each machine's hours are divided by its capacity for the period asked, capped at 100, and then
// averaged.
TEST_F(IndicatorsTest, UtilizationWeeksAndCapacity) {
    int64_t e = make_equipment(tenant_a_, "ESC-01", {{"monthly_quota", 200.0}, {"category", "Motoniveladora"}});
    int64_t n = make_equipment(tenant_a_, "ESC-02");  // no quota: 160 hours
    week(e, "2025-W01", 40);  // Monday 2024-12-30: a December week
    week(e, "2025-W49", 60);
    week(e, "2025-W02", 50);
    week(n, "2025-W02", 80);
    // A key that names no week fits no year, month or week filter, so these 500 hours show only in
    // the query without a period.
    week(n, "semana-x", 500);
    week(n, "2025-W9", 32);  // written without the leading zero; Monday 2025-02-24
    // Another tenant's hours on its own equipment.
    week(make_equipment(tenant_b_, "B-01", {{"monthly_quota", 10.0}}), "2025-W49", 100);
    struct Case {
        std::string query;
        double overall;  // mean of ESC-01 (quota 200) and ESC-02 (160)
        bool has_data;
    };
    // The month comes from the week's Monday but the year from the key, which is why 2025-W01
    // counts in December 2025. With no filter ESC-01 has 150 of 200, 75%, and ESC-02 612 of 160,
    // capped at 100, so 87.5. For the whole year 6.25% and 5.83% average 6.04.
    const std::vector<Case> cases{
        {"year=2025&month=12", 25.0, true},    // ESC-01: W01 and W49, 100 of 200; ESC-02 none
        {"year=2025&month=1", 37.5, true},     // W02: 50 of 200 and 80 of 160
        {"year=2025&month=2", 10.0, true},     // W9: 32 of 160
        {"year=2025&month=6", 0.0, true},      // rows of the year, none of the month
        {"year=2030&month=1", 0.0, false},
        {"month=12", 25.0, true},              // the month of any year
        {"year=2025", 6.04, true},             // twelve months: 150 of 2400, 112 of 1920
        {"week=2025-W02", 100.0, true},        // a quarter of the quota, capped at 100
        {"week=2025-W49&month=0", 50.0, true}, // month 0 is absent
        {"", 87.5, true},                      // every week ever against one month
        {"year=2030", 0.0, false},
    };
    for (const auto& c : cases) {
        auto r = get_a("/api/reports/utilization?group_by=geral&" + c.query);
        EXPECT_EQ(r["has_data"], c.has_data) << c.query;
        EXPECT_EQ(num(r["overall"]), c.overall) << c.query;
        EXPECT_EQ(r["grouped"][0]["label"], "Geral");
    }
    // The default grouping is by category. ESC-01 has 100 of 200 hours in December and ESC-02
    // none.
    auto by_cat = get_a("/api/reports/utilization?year=2025&month=12");
    EXPECT_EQ(pairs(by_cat["grouped"], "utilization_percent"),
              (std::vector<std::pair<std::string, double>>{{"Motoniv.", 50.0}, {"Sem categoria", 0.0}}));
}

// A machine is listed when its hours in the month exceed its quota, and the month of a week is
// that of its Monday.
TEST_F(IndicatorsTest, ExceededQuota) {
    int64_t over = make_equipment(tenant_a_, "ESC-01", {{"monthly_quota", 200.0}, {"category", "Pá Carregadeira"}, {"equipment_class", "Pesados"}});
    // Exactly 200 of 200 hours: reaching the quota is not exceeding it.
    int64_t exact = make_equipment(tenant_a_, "ESC-02", {{"monthly_quota", 200.0}});
    // A quota of zero keeps the machine off the list, even with 999 hours, and there is no
    // percentage to divide by zero.
    int64_t none = make_equipment(tenant_a_, "ESC-03", {{"monthly_quota", 0.0}});
    // Neither category nor class is set, so this machine shows the names used for missing values.
    int64_t bare = make_equipment(tenant_a_, "ESC-04", {{"monthly_quota", 10.0}});
    week(over, "2025-W11", 150);
    week(over, "2025-W12", 100);
    week(over, "2025-W14", 100);  // Monday 2025-03-31 is March too
    week(exact, "2025-W11", 200);
    week(none, "2025-W11", 999);
    week(bare, "2025-W10", 11);
    week(make_equipment(tenant_b_, "B-01", {{"monthly_quota", 1.0}}), "2025-W11", 50);
    auto r = get_a("/api/reports/exceeded-quota?year=2025&month=3");
    // An ASSERT, because the lines below index both entries. On failure the whole answer is
    // printed.
    ASSERT_EQ(r["list"].size(), 2u) << r.dump();
    // 150 + 100 + 100 = 350 hours used, 150 over the quota, 350 / 200 = 175%.
    EXPECT_EQ(r["list"][0], Json({{"equipment", "ESC-01 - Escavadeira ESC-01"}, {"category", "Pá Carregadeira"},
                                  {"class", "Pesados"}, {"monthly_quota", 200.0}, {"used_hours", 350.0},
                                  {"exceeded_hours", 150.0}, {"percentage", 175.0}}));
    EXPECT_EQ(r["list"][1]["category"], "Sem categoria");
    // The counts use the abbreviated category, while the list keeps the stored name.
    EXPECT_EQ(r["by_category"], Json::parse(R"([{"label":"Pá carr.","count":1},{"label":"Sem categoria","count":1}])"));
    EXPECT_EQ(r["by_class"], Json::parse(R"([{"label":"Pesados","count":1},{"label":"Sem classe","count":1}])"));
    EXPECT_EQ(r["year"], 2025);
    EXPECT_EQ(r["month"], 3);
    // The filter takes the stored name, percent-encoded, not the abbreviation.
    EXPECT_EQ(get_a("/api/reports/exceeded-quota?year=2025&month=3&category=P%C3%A1%20Carregadeira")["list"].size(), 1u);
    // An empty category still filters here, returning one machine instead of two, unlike the empty
    // dates of the MTTR query, which are treated as absent.
    EXPECT_EQ(get_a("/api/reports/exceeded-quota?year=2025&month=3&category=")["list"].size(), 1u);
    // The week that starts on 31 March runs into April but belongs wholly to March, so April has
    // no hours.
    EXPECT_EQ(get_a("/api/reports/exceeded-quota?year=2025&month=4")["list"].size(), 0u);
}

}  // namespace
}  // namespace zorv::testing
