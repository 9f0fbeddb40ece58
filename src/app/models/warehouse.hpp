#pragma once
// Warehouse tables: materials, stock movements, stock notifications with their items,
// and fuellings.
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table materials;
extern const db::Table stock_movements;
extern const db::Table stock_notifications;
extern const db::Table stock_notification_items;
extern const db::Table fuelings;
}  // namespace zorv::models
