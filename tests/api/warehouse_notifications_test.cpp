// Stock notifications: raising one from a plan, the listing, the all-or-nothing
// attendance, serving items through exits, the manual status and settling on close.
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/accounts.hpp"
#include "app/services/stock_notifications.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

// Drives the stock-notification routes, and the create and settle operations they share with
// maintenance, as one tenant's user while a second tenant supplies rows that must stay invisible.
// SetUp commits one equipment and one plan, and raise() rewrites that plan's material lines and
// turns them into a notification for a given work order. Tests then act mostly over HTTP and check
// the outcome by reading rows back in sessions of their own. Materials and work orders must be
// created before raise(), which looks them up by id.
class NotificationsTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        auto mine = tenant_with_user("031", "Locadora Centro", "almox");
        tenant_ = mine.tenant, token_ = mine.token;
        other_tenant_ = make_tenant("032", "Usina Sul");
        auto s = session();
        // insert returns the new row's id, which the plan and every work order made by
        // work_order() then point to.
        equipment_ = s.insert(models::equipments, {{"prefix", "ESC-01"}, {"name", "Escavadeira 320"}, {"tenant_id", tenant_}});
        // The priority matters to the tests: a notification raised from this plan is expected to
        // carry the same "Alta".
        plan_ = s.insert(models::maintenance_plans, {{"name", "Revisão 250h"}, {"equipment_id", equipment_}, {"type", "Preventiva"},
                                                     {"interval_type", "Horímetro"}, {"interval_value", 250}, {"priority", "Alta"},
                                                     {"tenant_id", tenant_}});
        s.commit();
    }
    // The default null body serves the GET calls. Tests that need another tenant's login use
    // call() with their own token.
    Reply as(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return call(method, path, body, {bearer(token_)});
    }
    // The stock is written straight into the row, so no movement exists yet and a test may expect
    // stock_movements to count 0. The name is built from the code, which is why answers are
    // compared with texts such as "Filtro A2".
    int64_t material(const std::string& code, double stock, std::optional<int64_t> tenant = std::nullopt) {
        auto s = session();
        int64_t id = s.insert(models::materials, {{"code", code}, {"name", "Filtro " + code}, {"unit", "UN"}, {"current_stock", stock},
                                                  {"minimum_stock", 0.0}, {"maximum_stock", 50.0}, {"tenant_id", tenant.value_or(tenant_)}});
        s.commit();
        return id;
    }
    // The lookup is unscoped so it works for a material of either tenant. The id must exist, and a
    // null stock reads as -1 so that it cannot pass for an expected 0.
    double stock_of(int64_t material_id) {
        auto s = session();
        return s.find(models::materials, material_id, unscoped())->operator[]("current_stock").double_or(-1);
    }
    // The assignee "Carlos" is the name expected later as attended_by when closing the work order
    // settles a notification.
    int64_t work_order(const std::string& number, std::optional<int64_t> tenant = std::nullopt) {
        auto s = session();
        int64_t id = s.insert(models::work_orders, {{"number", number}, {"title", "Preventiva 250h"}, {"type", "Preventiva"},
                                                    {"equipment_id", equipment_}, {"assigned_to", "Carlos"},
                                                    {"tenant_id", tenant.value_or(tenant_)}});
        s.commit();
        return id;
    }
    // A notification raised the way maintenance raises it: the shared operation over a
    // plan whose materials are `lines` (material, quantity).
    int64_t raise(int64_t work_order_id, const std::vector<std::pair<int64_t, double>>& lines) {
        auto s = session();
        // The single plan is reused by each call, so lines of an earlier call have to go first or
        // they would be requested again. Notifications already raised keep their own item rows.
        // With empty `lines` the plan has no materials and the notification gets no items.
        s.exec("DELETE FROM maintenance_plan_materials WHERE plan_id = ?", {plan_});
        for (const auto& [m, q] : lines) s.insert(models::maintenance_plan_materials, {{"plan_id", plan_}, {"material_id", m}, {"quantity", q}});
        s.commit();
        auto wo = *s.find(models::work_orders, work_order_id, unscoped());
        auto eq = *s.find(models::equipments, equipment_, unscoped());
        auto plan = *s.find(models::maintenance_plans, plan_, unscoped());
        // This text ends up in the notes of the movements that attendance creates, after the work
        // order's id.
        int64_t id = create_stock_notification(s, wo, eq, plan, "Solicitação automática de materiais");
        // The commit is left to the caller of the shared operation, and the routes called next
        // need the notification to be stored.
        s.commit();
        return id;
    }
    // Reads the stored row instead of the listing, whose default status filter would hide a
    // notification once it is attended or cancelled.
    Json notification(int64_t id) {
        auto s = session();
        return models::stock_notifications.row_json(*s.find(models::stock_notifications, id, unscoped()));
    }
    std::string attend_path(int64_t id) { return "/api/warehouse/stock-notifications/" + std::to_string(id) + "/attend"; }

    int64_t tenant_ = 0, other_tenant_ = 0, equipment_ = 0, plan_ = 0;
    std::string token_;
};

TEST_F(NotificationsTest, RaisedFromAPlanWithASnapshotOfTheStock) {
    auto a = material("F1", 6), b = material("F2", 1), foreign = material("F3", 9, other_tenant_);
    auto wo = work_order("100000");
    // F2 has 1 in stock and needs 4, so a shortage does not stop the notification from being
    // raised. F3 has plenty, so only its tenant can explain its absence from the items.
    auto id = raise(wo, {{a, 2}, {b, 4}, {foreign, 1}});
    auto n = notification(id);
    EXPECT_EQ(n["status"], "Pendente");
    EXPECT_EQ(n["priority"], "Alta");
    EXPECT_EQ(n["tenant_id"], tenant_);
    EXPECT_EQ(n["maintenance_plan_id"], plan_);

    // The stock moves afterwards; the item keeps the stock it saw.
    as("POST", "/api/warehouse/stock-movements", {{"material_id", a}, {"movement_type", "Entrada"}, {"quantity", 10}});
    auto list = as("GET", "/api/warehouse/stock-notifications").json();
    // An ASSERT stops the test here, so list[0] is not read from an empty array.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["work_order_number"], "100000");
    EXPECT_EQ(list[0]["equipment_name"], "Escavadeira 320");
    EXPECT_EQ(list[0]["equipment_prefix"], "ESC-01");
    EXPECT_EQ(list[0]["maintenance_plan_name"], "Revisão 250h");
    ASSERT_EQ(list[0]["items"].size(), 2u);  // another tenant's material is not requested
    EXPECT_EQ(list[0]["items"][0]["material_code"], "F1");
    EXPECT_EQ(list[0]["items"][0]["quantity_needed"], 2.0);
    // The stock is 6 + 10 = 16 by now, yet the item still reports the 6 found when the
    // notification was raised.
    EXPECT_EQ(list[0]["items"][0]["quantity_available"], 6.0);
    EXPECT_EQ(list[0]["items"][0]["quantity_reserved"], 0.0);
    EXPECT_EQ(list[0]["items"][1]["quantity_available"], 1.0);
    EXPECT_EQ(list[0]["attended_at"], nullptr);
}

TEST_F(NotificationsTest, ListingByStatusWithTodas) {
    // Items play no part in filtering, so the three notifications are raised without lines.
    auto pending = raise(work_order("100001"), {});
    auto done = raise(work_order("100002"), {});
    auto cancelled = raise(work_order("100003"), {});
    as("PUT", "/api/warehouse/stock-notifications/" + std::to_string(done) + "/status", {{"status", "Atendida"}});
    as("PUT", "/api/warehouse/stock-notifications/" + std::to_string(cancelled) + "/status", {{"status", "Cancelada"}});
    {
        auto s = session();  // another tenant's notification never shows
        // These rows are inserted directly because raise() works with the first tenant's
        // equipment. Equipment, work order and notification all carry the other tenant's id; just
        // the plan is shared.
        auto eq = s.insert(models::equipments, {{"prefix", "CAM-9"}, {"name", "Caminhão"}, {"tenant_id", other_tenant_}});
        auto wo = s.insert(models::work_orders, {{"number", "100004"}, {"title", "x"}, {"type", "Preventiva"}, {"equipment_id", eq}, {"tenant_id", other_tenant_}});
        s.insert(models::stock_notifications, {{"work_order_id", wo}, {"equipment_id", eq}, {"maintenance_plan_id", plan_}, {"tenant_id", other_tenant_}});
        s.commit();
    }
    auto ids = [&](const std::string& query) {
        std::vector<int64_t> out;
        for (const auto& n : as("GET", "/api/warehouse/stock-notifications" + query).json()) out.push_back(n["id"]);
        // Sorting frees the comparison from the listing's order. The expected lists are in the
        // order the notifications were raised, with ascending ids.
        std::sort(out.begin(), out.end());
        return out;
    };
    using V = std::vector<int64_t>;
    // Without a status the listing keeps to pending notifications; "Todas" is what lifts the
    // filter.
    EXPECT_EQ(ids(""), (V{pending}));
    EXPECT_EQ(ids("?status=Todas"), (V{pending, done, cancelled}));
    EXPECT_EQ(ids("?status=Cancelada"), (V{cancelled}));
    // Three rows match, skip=1 leaves two and limit=1 returns one. Which one is not checked.
    EXPECT_EQ(ids("?status=Todas&skip=1&limit=1").size(), 1u);
}

TEST_F(NotificationsTest, AttendanceWithAShortageChangesNothing) {
    auto enough = material("A1", 10), short_one = material("A2", 2);
    // The item that can be served comes first on purpose: 4 of 10 can be issued before 5 of 2
    // fails, so there is something to undo.
    auto id = raise(work_order("100010"), {{enough, 4}, {short_one, 5}});
    auto r = as("POST", attend_path(id), {{"attended_by", "Rita"}});
    // A shortage is answered with 200 and success false, so a client has to read the body to learn
    // that nothing was issued.
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["success"], false);
    EXPECT_EQ(j["message"], "Estoque insuficiente para alguns materiais");
    ASSERT_EQ(j["insufficient_stock"].size(), 1u);
    // Only the short item is reported, with missing = 5 - 2 = 3.
    EXPECT_EQ(j["insufficient_stock"][0],
              (Json{{"material_code", "A2"}, {"material_name", "Filtro A2"}, {"needed", 5.0}, {"available", 2.0}, {"missing", 3.0}}));
    // The first item was issued in the transaction and undone with it.
    EXPECT_EQ(stock_of(enough), 10.0);
    EXPECT_EQ(stock_of(short_one), 2.0);
    EXPECT_EQ(count("stock_movements"), 0);
    // Both items stay pending, including the one that had enough stock.
    EXPECT_EQ(count("stock_notification_items", "status = 'Pendente'"), 2);
    EXPECT_EQ(notification(id)["status"], "Pendente");
}

TEST_F(NotificationsTest, AttendanceIssuesEveryItemAtOnce) {
    auto a = material("B1", 10), b = material("B2", 3);
    auto wo = work_order("100020");
    // B1 appears in two items, 4 and 1, to check that the second issue starts from the balance the
    // first one left.
    auto id = raise(wo, {{a, 4}, {b, 3}, {a, 1}});
    // A partly reserved item is still issued in full.
    {
        auto s = session();
        // Filtering by material is enough to hit a single row, because B2 occurs in one item only.
        // With 2 of 3 already reserved, issuing just the remainder would leave a stock of 2
        // instead of the 0 expected below.
        s.exec("UPDATE stock_notification_items SET quantity_reserved = 2, status = 'Reservado' WHERE material_id = ?", {b});
        s.commit();
    }
    // The empty body makes the route fill in its own values: "Sistema" as attended_by and an empty
    // text as notes.
    auto r = as("POST", attend_path(id), Json::object());
    ASSERT_EQ(r.status, 200) << r.body;
    auto j = r.json();
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["message"], "Notificação atendida com sucesso. 3 movimentação(ões) criada(s).");
    ASSERT_EQ(j["movements_created"].size(), 3u);
    EXPECT_EQ(j["movements_created"][0], (Json{{"material_code", "B1"}, {"material_name", "Filtro B1"}, {"quantity", 4.0}, {"new_stock", 6.0}}));
    // 10 - 4 = 6 after the first item, then 6 - 1 = 5.
    EXPECT_EQ(j["movements_created"][2]["new_stock"], 5.0);  // the second item of B1 sees the first issue
    EXPECT_EQ(stock_of(a), 5.0);
    EXPECT_EQ(stock_of(b), 0.0);

    auto moves = as("GET", "/api/warehouse/stock-movements?material_id=" + std::to_string(a)).json();
    ASSERT_EQ(moves.size(), 2u);
    // The listing puts the later issue first, so index 1 is the first item's. Issues are stored
    // with a negative quantity, like exits of the stock-movements route.
    EXPECT_EQ(moves[1]["quantity"], -4.0);
    // The reference is built from the work order's id, not from its number "100020".
    EXPECT_EQ(moves[1]["reference_document"], "OS-" + std::to_string(wo));
    EXPECT_EQ(moves[1]["reason"], "Manutenção Preventiva");
    EXPECT_EQ(moves[1]["notes"], "Movimentação automática para OS " + std::to_string(wo) + " - Solicitação automática de materiais");
    // Delivery raises the reserved quantity to the needed one, for B2 from 2 to 3.
    EXPECT_EQ(count("stock_notification_items", "status = 'Entregue' AND quantity_reserved = quantity_needed"), 3);

    auto n = notification(id);
    EXPECT_EQ(n["status"], "Atendida");
    EXPECT_EQ(n["attended_by"], "Sistema");
    EXPECT_EQ(n["notes"], "");
    EXPECT_NE(n["attended_at"], nullptr);

    // Attending twice would issue the stock twice, so a notification that is no longer pending is
    // refused with 400.
    auto again = as("POST", attend_path(id), Json::object());
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json()["detail"], "Notificação já foi atendida ou cancelada");
}

TEST_F(NotificationsTest, AttendanceEdgeCases) {
    // With no items nothing can be short, so attendance succeeds and closes the notification
    // without any movement.
    auto empty = raise(work_order("100030"), {});
    auto r = as("POST", attend_path(empty), {{"attended_by", "Rita"}, {"notes", "sem itens"}});
    EXPECT_EQ(r.json()["success"], true);
    EXPECT_EQ(r.json()["message"], "Notificação atendida com sucesso. 0 movimentação(ões) criada(s).");
    EXPECT_EQ(r.json()["movements_created"], Json::array());
    EXPECT_EQ(notification(empty)["attended_by"], "Rita");
    EXPECT_EQ(notification(empty)["notes"], "sem itens");

    auto cancelled = raise(work_order("100031"), {});
    as("PUT", "/api/warehouse/stock-notifications/" + std::to_string(cancelled) + "/status", {{"status", "Cancelada"}});
    // Cancelled counts as closed here just as attended does, even though the manual status route
    // can still change it.
    EXPECT_EQ(as("POST", attend_path(cancelled), Json::object()).status, 400);
    auto missing = as("POST", attend_path(999999), Json::object());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["detail"], "Notificação não encontrada");

    // Another tenant's notification is not found.
    std::string other_token;
    {
        auto s = session();
        // A valid login of the other tenant, so the 404 below comes from the tenant scope and not
        // from a failed login.
        other_token = accounts::create_session_token(make_user("outro", "Senha!123", other_tenant_), s).token;
    }
    auto pending = raise(work_order("100032"), {});
    // The answer matches that of an id that does not exist, so it does not reveal that the
    // notification is there.
    EXPECT_EQ(call("POST", attend_path(pending), Json::object(), {bearer(other_token)}).status, 404);
    EXPECT_EQ(notification(pending)["status"], "Pendente");
}

TEST_F(NotificationsTest, ManualStatusChange) {
    auto id = raise(work_order("100040"), {});
    auto path = "/api/warehouse/stock-notifications/" + std::to_string(id) + "/status";
    auto r = as("PUT", path, {{"status", "Cancelada"}, {"notes", "OS replanejada"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Status atualizado com sucesso");
    EXPECT_EQ(r.json()["notification"]["status"], "Cancelada");
    EXPECT_EQ(r.json()["notification"]["notes"], "OS replanejada");
    EXPECT_EQ(r.json()["notification"]["work_order_id"].is_number(), true);
    // Any text from any status; notes change only on "Cancelada".
    r = as("PUT", path, {{"status", "Em separação"}, {"notes", "ignorada"}});
    EXPECT_EQ(r.json()["notification"]["status"], "Em separação");
    EXPECT_EQ(r.json()["notification"]["notes"], "OS replanejada");
    // Cancelling without notes still writes them, replacing "OS replanejada" with an empty text.
    EXPECT_EQ(as("PUT", path, {{"status", "Cancelada"}}).json()["notification"]["notes"], "");
    // A body without a status ends in 500, while an unknown id gives 404.
    EXPECT_EQ(as("PUT", path, {{"notes", "x"}}).status, 500);
    EXPECT_EQ(as("PUT", "/api/warehouse/stock-notifications/999999/status", {{"status", "Atendida"}}).status, 404);
}

TEST_F(NotificationsTest, ExitsServeItemsOneByOne) {
    auto a = material("C1", 20), b = material("C2", 20);
    auto id = raise(work_order("100050"), {{a, 4}, {b, 2}});
    int64_t item_a = 0, item_b = 0;
    {
        auto s = session();
        // Each material occurs in one item, so its id is enough to find the item.
        item_a = s.query("SELECT id FROM stock_notification_items WHERE material_id = ?", {a}).scalar().int_or(0);
        item_b = s.query("SELECT id FROM stock_notification_items WHERE material_id = ?", {b}).scalar().int_or(0);
        // Starting item A at 1 of 4 shows that an exit adds to what is already reserved.
        s.exec("UPDATE stock_notification_items SET quantity_reserved = 1 WHERE id = ?", {item_a});
        s.commit();
    }
    // Posts an exit naming the notification and the item it serves; `extra` adds or overrides body
    // fields. The status is expected to be 200 on each call, because an exit that matches no item
    // is still a valid movement.
    auto exit = [&](int64_t material_id, int64_t item, double q, Json extra = Json::object()) {
        Json body = {{"material_id", material_id}, {"movement_type", "Saída"}, {"quantity", q}, {"notification_id", id}, {"notification_item_id", item}};
        for (auto& [k, v] : extra.items()) body[k] = v;
        auto r = as("POST", "/api/warehouse/stock-movements", body);
        EXPECT_EQ(r.status, 200) << r.body;
    };
    auto item_status = [&](int64_t item) {
        auto s = session();
        return s.find(models::stock_notification_items, item, unscoped())->operator[]("status").text_or("");
    };
    exit(a, item_a, 2);  // 1 + 2 < 4
    EXPECT_EQ(item_status(item_a), "Reservado");
    exit(a, item_a, 1);  // reaches 4
    EXPECT_EQ(item_status(item_a), "Entregue");
    // Item A is complete, but the notification waits for its last open item.
    EXPECT_EQ(notification(id)["status"], "Pendente");
    // An item of another notification is not served.
    exit(b, item_b + 1000, 2);
    EXPECT_EQ(item_status(item_b), "Pendente");
    // An entry never serves an item.
    as("POST", "/api/warehouse/stock-movements",
       {{"material_id", b}, {"movement_type", "Entrada"}, {"quantity", 2}, {"notification_id", id}, {"notification_item_id", item_b}});
    EXPECT_EQ(item_status(item_b), "Pendente");
    // This fills the last open item, 2 of 2, and so closes the notification. The movement's
    // attended_by and notes are carried over to it.
    exit(b, item_b, 2, {{"attended_by", "Rita"}, {"notes", "retirado no balcão"}});
    auto n = notification(id);
    EXPECT_EQ(n["status"], "Atendida");
    EXPECT_EQ(n["attended_by"], "Rita");
    // The movement's notes are appended after a line break even when there was no earlier text,
    // hence the leading newline.
    EXPECT_EQ(n["notes"], "\nretirado no balcão");
    // 20 - 2 - 1 = 17. The first reserved unit was set by SQL and never left the stock.
    EXPECT_EQ(stock_of(a), 17.0);
}

TEST_F(NotificationsTest, ClosingTheWorkOrderSettlesItsNotifications) {
    auto a = material("D1", 10);
    auto wo = work_order("100060");
    auto delivered = raise(wo, {{a, 1}});
    // Three notifications share one work order: one to be fully delivered, one half delivered and
    // one without items. The fourth belongs to another work order and must stay untouched.
    auto partial = raise(wo, {{a, 1}, {a, 2}});
    auto empty = raise(wo, {});
    auto elsewhere = raise(work_order("100061"), {});
    {
        auto s = session();
        // The order of these two updates matters: the first delivers every item of both
        // notifications, the second reopens the item of `partial` that needs 2.
        s.exec("UPDATE stock_notification_items SET status = 'Entregue' WHERE notification_id IN (?, ?)", {delivered, partial});
        s.exec("UPDATE stock_notification_items SET status = 'Pendente' WHERE notification_id = ? AND quantity_needed = 2", {partial});
        // Earlier notes let the test tell appending from replacing.
        s.exec("UPDATE stock_notifications SET notes = 'anterior' WHERE id = ?", {partial});
        s.commit();
        // Runs in the caller's session, which commits afterwards, so settling can share a
        // transaction with the closing of the work order.
        settle_notifications_for_work_order(s, wo);
        s.commit();
    }
    EXPECT_EQ(notification(delivered)["status"], "Atendida");
    EXPECT_EQ(notification(delivered)["notes"], "Encerrada automaticamente ao fechar OS");
    // Nobody attended it by hand, so the name comes from the work order's assigned_to.
    EXPECT_EQ(notification(delivered)["attended_by"], "Carlos");
    // One undelivered item is enough for the whole notification to be cancelled, although its
    // other item was delivered.
    EXPECT_EQ(notification(partial)["status"], "Cancelada");
    EXPECT_EQ(notification(partial)["notes"], "anterior\nEncerrada automaticamente ao fechar OS");
    // No items means none is left undelivered, so it counts as attended.
    EXPECT_EQ(notification(empty)["status"], "Atendida");
    EXPECT_EQ(notification(elsewhere)["status"], "Pendente");
}

}  // namespace
}  // namespace zorv::testing
