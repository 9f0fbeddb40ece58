#pragma once
// Warehouse tables: materials, stock movements, stock notifications with their items,
// fuellings, and inventory counts with their lines.
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table materials;
extern const db::Table stock_movements;
extern const db::Table stock_notifications;
extern const db::Table stock_notification_items;
extern const db::Table fuelings;
extern const db::Table inventory_history;
extern const db::Table inventory_history_items;
}  // namespace zorv::models
