#pragma once
// Material requests raised by maintenance for a work order, and their attendance by the
// warehouse.
#include <cstdint>
#include <string>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"

namespace zorv::schemas {
struct AttendInput;
}

namespace zorv::stock_notifications {

// Raises the material request of a work order generated from a plan: the notification
// (tenant of the work order, priority of the plan, "Pendente", now) is inserted and
// committed; then one item per plan material whose material exists (quantity needed =
// the plan quantity, quantity available = the material's stock now) is added, NOT
// committed, so the caller commits it with its own work. Every creator calls this.
int64_t create_stock_notification(db::Session& db, const db::Row& work_order, const db::Row& equipment,
                                  const db::Row& plan, const std::string& message);

// Closing a work order: each of its notifications becomes "Atendida" when all its items
// are "Entregue" (or it has none), "Cancelada" otherwise. Does not commit.
void settle_notifications_for_work_order(db::Session& db, int64_t work_order_id);

// GET /stock-notifications: the listing shape, newest first; status "Todas" lists all.
Json list_notifications(db::Session& db, TenantId tenant, const std::string& status, int64_t skip, int64_t limit);

// Issues every item of a pending notification at once, or nothing when any is short.
Json attend(db::Session& db, TenantId tenant, int64_t notification_id, const schemas::AttendInput& in);

// The manual status change; answers the notification row.
Json update_status(db::Session& db, TenantId tenant, int64_t notification_id, const Json& body);
// list_notifications' answer, the body update_status reads and its answer, for the API
// document.
Json list_schema();
Json status_body_schema();
Json status_answer_schema();

}  // namespace zorv::stock_notifications

namespace zorv {
using stock_notifications::create_stock_notification;
using stock_notifications::settle_notifications_for_work_order;
}  // namespace zorv
