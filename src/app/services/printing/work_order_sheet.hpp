#pragma once
// The printed work order ("ORDEM DE INTERVENÇÃO"): identification, requested service,
// the task list to tick off, the plan's materials and the signature boxes.
#include <optional>
#include <string>
#include <vector>

#include "app/database/session.hpp"

namespace zorv::printing {

struct SheetTask {
    std::string subcategory;
    std::string description;
};

struct SheetMaterial {
    std::string code;
    std::string name;
    double quantity = 0;
    std::string unit;
};

// Everything the sheet prints, already in its printed form.
struct WorkOrderSheet {
    std::string id;
    std::string date;
    std::string assigned_to;
    std::string technician;
    std::string equipment_prefix;
    std::string equipment_name;
    std::string type;
    std::string horimeter;
    std::string location;
    std::string description;
    std::vector<SheetTask> tasks;
    std::vector<SheetMaterial> materials;  // empty: no materials section
};

// The twelve general tasks printed when the work order has no plan actions.
const std::vector<std::string>& general_tasks();

// Plan actions (in sequence order) grouped by type, groups in order of first appearance.
std::vector<SheetTask> group_tasks(const std::vector<SheetTask>& actions);

// Gathers the sheet of a work order: its equipment, technician and the plan named by its
// first stock notification. 404 "Equipamento não encontrado" without its equipment row.
WorkOrderSheet load_work_order_sheet(db::Session& db, const db::Row& work_order);

std::string render_work_order_sheet(const WorkOrderSheet& sheet);

}  // namespace zorv::printing
