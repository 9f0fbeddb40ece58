// Purchasing indicators: unattended requests and service time per material category, and
// supplier performance.
#include <set>
#include <unordered_map>

#include "app/services/indicators/warehouse.hpp"
#include "app/utils/rounding.hpp"
#include "app/utils/text.hpp"

namespace zorv::indicators {

using db::Row;

namespace {

// One purchase request with what the item and order queries add to it; both dates can be absent.
struct Request {
    int64_t id;
    std::string status;
    std::optional<DateTime> requested, approved;
    std::vector<std::string> categories;  // distinct, in order of the items
    // One order with the delivered status is enough, and a later order of the same request never
    // sets it back.
    bool delivered = false;
};

// The tenant's requests in the period with their item categories and delivery, in three queries.
std::vector<Request> requests_of(db::Session& db, TenantId tenant, const Period& period) {
    std::string sql = "SELECT id, status, requested_date, approved_date FROM purchase_requests WHERE tenant_id = ?";
    db::Params params{tenant};
    // Extends both the text and the parameters, so it has to come after the tenant's placeholder
    // and before ORDER BY is appended.
    where_in_period(sql, params, "requested_date", period);
    sql += " ORDER BY id";
    std::vector<Request> out;
    std::unordered_map<int64_t, size_t> index;
    db.each(sql, params, [&](const Row& r) {
        // The size before the push is the position the new row gets, which the next two queries
        // use to find it.
        index[r.at(0).int_or(0)] = out.size();
        out.push_back({r.at(0).int_or(0), r.at(1).text_or(), r.at(2).as_datetime(), r.at(3).as_datetime(), {}, false});
    });
    if (out.empty()) return out;
    // Reads the items of all the tenant's requests; those outside the period are not in the index
    // and are dropped. The LEFT JOIN keeps items without a matching material, which then count as
    // "Sem categoria".
    db.each(
        "SELECT i.purchase_request_id, m.category FROM purchase_request_items i JOIN purchase_requests p"
        " ON p.id = i.purchase_request_id LEFT JOIN materials m ON m.id = i.material_id WHERE p.tenant_id = ? ORDER BY i.id",
        {tenant}, [&](const Row& r) {
            auto it = index.find(r.at(0).int_or(0));
            if (it == index.end()) return;
            std::string c = r.at(1).text_or();
            if (c.empty()) c = "Sem categoria";
            auto& cats = out[it->second].categories;
            if (std::find(cats.begin(), cats.end(), c) == cats.end()) cats.push_back(c);
        });
    db.each("SELECT purchase_request_id, status FROM purchase_orders WHERE tenant_id = ?", {tenant}, [&](const Row& r) {
        auto it = index.find(r.at(0).int_or(0));
        if (it != index.end() && text::lower(r.at(1).text_or()) == "entregue") out[it->second].delivered = true;
    });
    return out;
}

}  // namespace

// Counts pairs of request and category, not requests. With one delivered request in A and B and
// one undelivered in A, A has 1 of 2 missed (50), B 0 of 1, and overall is 1 of 3 (33.33).
Json stockout_rate(db::Session& db, TenantId tenant, const Period& period) {
    auto requests = requests_of(db, tenant, period);
    Groups total, missed;
    long long all = 0, all_missed = 0;
    for (const auto& r : requests) {
        // A request without items still counts here, under the fallback label, while
        // request_service_time leaves it out.
        std::vector<std::string> cats = r.categories.empty() ? std::vector<std::string>{"Sem categoria"} : r.categories;
        // A rejected request counts as unattended even when one of its orders was delivered.
        bool unattended = !r.delivered || text::lower(r.status) == "rejeitada";
        for (const auto& c : cats) {
            ++total.at(c).count;
            auto& m = missed.at(c);
            if (unattended) ++m.count;
            ++all;
            if (unattended) ++all_missed;
        }
    }
    Json grouped = Json::array();
    for (const auto& g : total.all()) {
        long long n = missed.at(g.label).count;
        grouped.push_back({{"label", g.label},
                           {"stockout_rate", round2(double(n) / double(g.count) * 100.0)},
                           {"total", g.count},
                           {"not_attended", n}});
    }
    return {{"grouped", std::move(grouped)}, {"overall", all > 0 ? Json(round2(double(all_missed) / double(all) * 100.0)) : Json(0)}};
}

// Mean days from request to approval, weighted once per category. A 4-day request in A and B and a
// 1-day request in A give A 2.5, B 4 and overall 9 / 3 = 3.
Json request_service_time(db::Session& db, TenantId tenant, const Period& period) {
    auto requests = requests_of(db, tenant, period);
    Groups groups;
    double sum = 0;
    long long n = 0;
    for (const auto& r : requests) {
        // The period filters by request date, so an approval after its end still counts; requests
        // without an approval have no duration.
        if (!r.approved) continue;
        // An approval dated before the request is held at 0 days, so it can't pull the mean below
        // zero.
        double days = r.requested ? std::max(0.0, hours_between(*r.requested, *r.approved) / 24.0) : 0.0;
        for (const auto& c : r.categories) {
            auto& g = groups.at(c);
            g.sum += days;
            ++g.count;
            sum += days;
            ++n;
        }
    }
    Json grouped = Json::array();
    for (const auto& g : groups.all()) grouped.push_back({{"label", g.label}, {"avg_days", round2(g.sum / double(g.count))}});
    return {{"grouped", std::move(grouped)}, {"overall", n > 0 ? round2(sum / double(n)) : 0.0}};
}

// Filters by approval date, unlike the other two indicators, and takes the amounts from the
// requests themselves. The inner join leaves out requests without a supplier of the same tenant.
Json supplier_performance(db::Session& db, TenantId tenant, const Period& period) {
    std::string sql =
        "SELECT s.id, s.name, s.rating, p.total_value FROM purchase_requests p JOIN suppliers s ON s.id = p.supplier_id"
        " WHERE p.tenant_id = ? AND s.tenant_id = ? AND p.status IN ('Aprovada', 'Comprada')";
    db::Params params{tenant, tenant};
    where_in_period(sql, params, "p.approved_date", period);
    sql += " ORDER BY p.id";
    struct Sum {
        std::string name;
        std::optional<double> rating;
        long long count = 0;
        double value = 0;
    };
    std::vector<Sum> rows;
    std::unordered_map<int64_t, size_t> index;
    db.each(sql, params, [&](const Row& r) {
        // Suppliers come out in the order of their first matching request. Name and rating are
        // taken from that row alone, as they belong to the supplier and repeat on the later ones.
        auto [it, added] = index.try_emplace(r.at(0).int_or(0), rows.size());
        if (added) rows.push_back({r.at(1).text_or(), r.at(2).as_double()});
        auto& s = rows[it->second];
        ++s.count;
        // A request without a value adds 0 here but is still counted.
        s.value += r.at(3).double_or(0.0);
    });
    Json out = Json::array();
    // The rating is the one stored on the supplier, rounded, not a mean over the orders; 0 stands
    // for no rating.
    for (const auto& s : rows)
        out.push_back({{"supplier_name", s.name},
                       {"orders_count", s.count},
                       {"total_value", s.value},
                       {"avg_rating", s.rating ? Json(round2(*s.rating)) : Json(0)}});
    return out;
}

}  // namespace zorv::indicators
