// Batch replay of queued offline writes: each item runs through the whole application
// in process, strictly in order.
#include "app/application.hpp"
#include "app/context.hpp"
#include "app/routers/routers.hpp"
#include "app/utils/crypto.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers {

namespace {

// One queued write after its shape was checked. An empty method later becomes POST, and null data
// means a request without a body. Headers are kept as a list of pairs holding only what the item
// itself brought.
struct BatchItem {
    std::string method;
    std::string url;
    Json data;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The batch shape; anything else is refused with the 422 list.
std::vector<BatchItem> read_batch(Context& c) {
    const Json& body = c.json_body();
    using http::FieldError;
    // Faults inside the items are gathered here and reported together. Faults of the envelope are
    // thrown at once, because without a list of requests there is nothing further to check.
    std::vector<FieldError> errors;
    if (!body.is_object()) {
        throw http::ValidationError({FieldError{Json::array({"body"}),
                                                "Input should be a valid dictionary or object to extract fields from",
                                                "model_attributes_type", body, true}});
    }
    if (!body.contains("requests")) throw http::ValidationError({http::missing_field(Json::array({"body", "requests"}))});
    const Json& list = body["requests"];
    if (!list.is_array())
        throw http::ValidationError(
            {FieldError{Json::array({"body", "requests"}), "Input should be a valid list", "list_type", list, true}});
    std::vector<BatchItem> items;
    for (size_t i = 0; i < list.size(); ++i) {
        const Json& it = list[i];
        // The position counts from 0 and leads each error's location, so a third item without a
        // url is reported at ["body", "requests", 2, "url"].
        Json loc = Json::array({"body", "requests", i});
        if (!it.is_object()) {
            errors.push_back({loc, "Input should be a valid dictionary or object to extract fields from",
                              "model_attributes_type", it, true});
            // No field can be read from something that is not an object, but the items after it
            // are still checked.
            continue;
        }
        BatchItem item;
        for (const char* field : {"method", "url"}) {
            Json floc = loc;
            floc.push_back(field);
            if (!it.contains(field)) errors.push_back(http::missing_field(floc));
            else if (!it[field].is_string()) errors.push_back(http::string_type(floc, it[field]));
        }
        // The type is tested again because the loop above only records the error and goes on;
        // get<std::string>() on a number would throw in the middle of the check.
        if (it.contains("method") && it["method"].is_string()) item.method = it["method"].get<std::string>();
        if (it.contains("url") && it["url"].is_string()) item.url = it["url"].get<std::string>();
        // Missing data and an explicit null end up the same, and bulk_sync sends no body for
        // either.
        item.data = it.contains("data") ? it["data"] : Json(nullptr);
        if (it.contains("headers") && !it["headers"].is_null()) {
            Json hloc = loc;
            hloc.push_back("headers");
            if (!it["headers"].is_object()) {
                errors.push_back({hloc, "Input should be a valid dictionary", "dict_type", it["headers"], true});
            } else {
                for (auto h = it["headers"].begin(); h != it["headers"].end(); ++h) {
                    if (!h.value().is_string()) {
                        Json kloc = hloc;
                        kloc.push_back(h.key());
                        errors.push_back(http::string_type(kloc, h.value()));
                    } else {
                        item.headers.emplace_back(h.key(), h.value().get<std::string>());
                    }
                }
            }
        }
        // An item with errors is added too, but it never gets out of this function, since the
        // throw after the loop discards the whole list.
        items.push_back(std::move(item));
    }
    // All or nothing: one malformed item refuses the batch before any write has been replayed, so
    // the client can correct it and send everything again.
    if (!errors.empty()) throw http::ValidationError(std::move(errors));
    return items;
}

// Describes what read_batch accepts and has to be kept in step with it by hand. method is
// required, yet has a default because an empty text is taken as POST.
Json batch_schema() {
    Json item = {{"type", "object"},
                 {"properties",
                  {{"method", {{"type", "string"}, {"default", "POST"}}},
                   {"url", {{"type", "string"}, {"description", "caminho da escrita, iniciado por /"}}},
                   {"data", {{"description", "o corpo JSON da escrita"}}},
                   {"headers", {{"type", {"object", "null"}}, {"additionalProperties", {{"type", "string"}}}}}}},
                 {"required", {"method", "url"}}};
    return {{"type", "object"},
            {"properties", {{"requests", {{"type", "array"}, {"items", std::move(item)}}}}},
            {"required", {"requests"}}};
}

// Only ok, status and url are in every result. A replayed item adds method and body, while a
// refused or failed one adds error instead.
Json batch_answer_schema() {
    Json result = {{"type", "object"},
                   {"properties",
                    {{"ok", {{"type", "boolean"}}},
                     {"status", {{"type", "integer"}}},
                     {"url", {{"type", "string"}}},
                     {"method", {{"type", "string"}}},
                     {"body", Json::object()},
                     {"error", {{"type", "string"}}}}},
                   {"required", {"ok", "status", "url"}}};
    return {{"type", "object"},
            {"properties",
             {{"success", {{"type", "integer"}}},
              {"total", {{"type", "integer"}}},
              {"results", {{"type", "array"}, {"items", std::move(result)}}}}},
            {"required", {"success", "total", "results"}}};
}

// Header names are compared without regard to case, so an item's "authorization" counts as
// "Authorization" and keeps the batch's value from being added.
bool has_header(const std::vector<std::pair<std::string, std::string>>& hs, std::string_view name) {
    for (const auto& [k, _] : hs)
        if (text::iequals(k, name)) return true;
    return false;
}

// Gives one result per item in the order sent, so a client can match them by position. Failures of
// single items appear in their results and not as the status of the whole answer.
http::Response bulk_sync(Context& c) {
    auto items = read_batch(c);
    // Points into the batch request's own headers, which stay in place during the loop because
    // each replay gets a request of its own.
    const std::string* batch_auth = c.req.headers.find("Authorization");
    auto batch_cookie = c.req.cookie("auth_token");

    Json results = Json::array();
    int success = 0;
    for (auto& item : items) {
        std::string method = item.method.empty() ? "POST" : text::upper(item.method);
        // Only paths within the application can be replayed. A refused item gets its own 400 and
        // the loop goes on; it counts in total but not in success.
        if (item.url.empty() || item.url[0] != '/') {
            results.push_back({{"ok", false}, {"status", 400}, {"url", item.url}, {"error", "URL inválida; deve iniciar com /"}});
            continue;
        }
        http::Request inner = http::Request::make(method, item.url);
        inner.client = c.req.client;
        // The item's own headers go in first, and each default below is added only where the item
        // brought none, so what the client queued wins over the batch.
        for (const auto& [k, v] : item.headers) inner.headers.add(k, v);
        // Eight random bytes give 16 hex digits, so the key is "bulk-" and 16 characters. It is
        // new on each call: a client that wants a resent write to be recognised must send its own
        // key.
        if (!has_header(item.headers, "X-Idempotency-Key"))
            inner.headers.add("X-Idempotency-Key", "bulk-" + crypto::to_hex(crypto::random_bytes(8)));
        if (!has_header(item.headers, "Authorization") && batch_auth) inner.headers.add("Authorization", *batch_auth);
        // The batch's cookie is joined to the item's cookies rather than replacing them: "lang=pt"
        // becomes "lang=pt; auth_token=" and the batch's value. An auth_token of the item's own is
        // left as it is.
        if (batch_cookie && !inner.cookie("auth_token")) {
            if (auto* existing = inner.headers.find("Cookie"); existing && !existing->empty())
                inner.headers.set("Cookie", *existing + "; auth_token=" + *batch_cookie);
            else
                inner.headers.set("Cookie", "auth_token=" + *batch_cookie);
        }
        if (!item.data.is_null()) {
            inner.body = dump_json(item.data);
            if (!inner.headers.has("Content-Type")) inner.headers.add("Content-Type", "application/json");
        }
        try {
            // Runs to its end before the next item starts, which keeps the order: a later write
            // can rely on an earlier one. The request is moved away here, so the results below
            // take the path from item.
            http::Response res = c.app.handle(std::move(inner));
            // Redirects count as success too: 303 is ok, 400 is not.
            bool ok = res.status < 400;
            if (ok) ++success;
            Json body;
            // An answer that is not JSON, such as an HTML page, is put in as plain text so the
            // result stays valid JSON.
            if (auto parsed = parse_json(res.body)) body = std::move(*parsed);
            else body = res.body;
            results.push_back(
                {{"ok", ok}, {"status", res.status}, {"url", item.url}, {"method", method}, {"body", std::move(body)}});
        } catch (const std::exception& e) {
            // An exception ends only its own item, with a 500 in its result; the writes before it
            // stand and those after it still run.
            results.push_back({{"ok", false}, {"status", 500}, {"url", item.url}, {"error", e.what()}});
        }
    }
    Json out = Json::object();
    out["success"] = success;
    // Counts refused and failed items as well, so total minus success is the number that did not
    // go through.
    out["total"] = items.size();
    out["results"] = std::move(results);
    return c.json(out);
}

}  // namespace

http::Router sync() {
    // The route is blocking because a single call runs as many handlers as the batch has items.
    http::Router r;
    // Each replayed item passes through its own route's access check.
    r.post("/bulk", http::Access::Public, bulk_sync, {.summary = "Envia em lote as escritas guardadas sem rede", .body = batch_schema, .answer = batch_answer_schema, .blocking = true});
    return r;
}

}  // namespace zorv::routers
