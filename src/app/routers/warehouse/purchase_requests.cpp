// Purchase requests: the page, the list, creation with the stock justification rule,
// status changes, eligibility for an order and the material stock checks.
#include "app/schemas/body_reader.hpp"
#include "app/models/purchasing.hpp"
#include "app/routers/warehouse/routes.hpp"
#include "app/schemas/purchasing.hpp"
#include "app/services/materials.hpp"
#include "app/services/purchasing.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers::warehouse_routes {

namespace {

// Handles purchase requests and the stock checks made for them. The list gathers its query values
// into one filter for the purchasing service, with a comma-separated id list parsed and bounded
// here. The remaining handlers read ids and typed input and pass them on with the tenant. Creation
// returns whatever status the service chose. Stock can be checked by material id, where the row is
// fetched first, or by code, where the service does the lookup.
http::Response page(Context& c) { return warehouse_page(c, "warehouse/purchase_requests.html"); }

// "3,5,9": the requests a page of orders names; anything but whole numbers is refused
// like any other query value that does not fit, and so is a list longer than a page
// could name (each number is one parameter of the query).
constexpr size_t kMaxIds = 500;
// An absent or empty value gives an empty vector. Otherwise "3, 5" splits into "3" and " 5", each
// part is trimmed, and the result is 3 and 5 in the order given; duplicates are kept.
std::vector<int64_t> id_list(const std::optional<std::string>& value) {
    std::vector<int64_t> out;
    if (!value || value->empty()) return out;
    for (const auto& part : text::split(*value, ',')) {
        // Tested before each part is parsed: the 500th number still fits, since the vector then
        // holds 499, and a 501st part is refused even if it is not a number. Raising kMaxIds also
        // means changing the 500 in the message.
        if (out.size() == kMaxIds)
            throw http::ValidationError({{Json::array({"query", "ids"}), "List should have at most 500 items", "too_long"}});
        auto n = text::to_int(text::trim(part));
        // The error carries the part as it was sent, before trimming.
        if (!n) throw http::ValidationError({http::int_parsing(Json::array({"query", "ids"}), part)});
        out.push_back(*n);
    }
    return out;
}

http::Response list(Context& c) {
    TenantId tenant = c.tenant();
    int64_t skip = c.query_int_or("skip", 0);
    int64_t limit = c.query_int_or("limit", 100);
    purchasing::RequestFilter f;
    f.status = c.query("status");
    f.period = DayRange::read(c.query("from"), c.query("to"));
    // Absent means false, so clients that want the latest requests first must ask for it.
    f.newest_first = c.query_bool("newest_first").value_or(false);
    // The filter gets an empty vector when no ids were sent, so emptiness has to stand for no
    // restriction by id.
    f.ids = id_list(c.query("ids"));
    return c.json_text(purchasing::list_requests(c.db(), tenant, skip, limit, f));
}

http::Response create(Context& c) {
    TenantId tenant = c.tenant();
    auto input = schemas::read_purchase_request_create(c.json_body());
    auto answer = purchasing::create_request(c.db(), tenant, input);
    // The body and status come as a pair from the service, so changing one here would separate it
    // from the outcome it describes.
    return c.json(answer.body, answer.status);
}

http::Response one(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("request_id");
    // require_request yields the row, and the model turns it into JSON, so the answer follows the
    // model's columns.
    return c.json(models::purchase_requests.row_json(purchasing::require_request(c.db(), tenant, id)));
}

http::Response change_status(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("request_id");
    auto input = schemas::read_purchase_request_status(c.json_body());
    return c.json(purchasing::update_request_status(c.db(), tenant, id, input));
}

http::Response eligibility(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("request_id");
    return c.json(purchasing::request_eligibility(c.db(), tenant, id));
}

http::Response stock_check(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("material_id");
    // The material is fetched for the tenant first; stock_check then works from that row alone and
    // gets no database handle.
    return c.json(purchasing::stock_check(materials::require_material(c.db(), tenant, id)));
}

http::Response stock_check_by_code(Context& c) {
    TenantId tenant = c.tenant();
    // The code stays text, unlike the numeric id in stock_check, so leading zeros survive: 007 is
    // looked up as 007.
    return c.json(purchasing::stock_check_by_code(c.db(), tenant, c.path("material_code")));
}

}  // namespace

// This group must be added before the material routes, as warehouse() does, because its by-code
// path overlaps with patterns there.
void add_purchase_request_routes(http::Router& r) {
    r.get("/purchase_requests", http::Access::Page, page);
    r.get("/purchase-requests", http::Access::Tenant, list,
          {.summary = "Lista as solicitações de compra",
           .query = {{"skip", "integer", 0}, {"limit", "integer", 100}, {"status"},
                     {"from", "string", nullptr, "Data da solicitação a partir do dia (AAAA-MM-DD)"},
                     {"to", "string", nullptr, "Data da solicitação até o dia (AAAA-MM-DD)"},
                     {"newest_first", "boolean", false, "As mais recentes primeiro"},
                     {"ids", "string", nullptr, "Só estas solicitações (números separados por vírgula)"}},
           .answer = purchasing::request_list_schema});
    r.post("/purchase-requests", http::Access::Tenant, create,
           {.summary = "Abre uma solicitação de compra",
            .body = schemas::body_schema<schemas::read_purchase_request_create>});
    r.get("/purchase-requests/{request_id}", http::Access::Tenant, one, {.summary = "Uma solicitação de compra", .answer = purchasing::request_schema});
    r.put("/purchase-requests/{request_id}/status", http::Access::Tenant, change_status,
          {.summary = "Muda a situação de uma solicitação de compra",
           .body = schemas::body_schema<schemas::read_purchase_request_status>});
    r.get("/purchase-requests/{request_id}/eligible-for-order", http::Access::Tenant, eligibility, {.summary = "Se a solicitação pode virar pedido de compra", .answer = purchasing::eligibility_schema});
    r.get("/materials/{material_id}/stock-check", http::Access::Tenant, stock_check, {.summary = "Saldo de um material para uma solicitação", .answer = purchasing::stock_check_schema});
    // With the code label the path is /materials/by-code/label, which also fits
    // /materials/{material_id}/label; matched there, by-code would be read as a material id.
    r.get("/materials/by-code/{material_code}", http::Access::Tenant, stock_check_by_code, {.summary = "Saldo de um material pelo código", .answer = purchasing::stock_check_schema});
}

}  // namespace zorv::routers::warehouse_routes
