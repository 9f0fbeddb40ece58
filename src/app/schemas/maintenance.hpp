#pragma once
// Request shapes of the maintenance routes: which keys a body may carry, their types and
// vocabularies. Failures are thrown as http::ValidationError (422).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/table.hpp"
#include "app/utils/json.hpp"

namespace zorv::schemas {

using Columns = std::vector<std::pair<std::string, db::Value>>;

// Opening a work order: the columns sent (typed), with the vocabularies checked. The
// optional "horimeter" is not a column; it is handed back as sent.
struct WorkOrderCreate {
    Columns columns;
    std::optional<Json> horimeter;
    int64_t equipment_id = 0;
    std::optional<int64_t> technician_id;
    std::optional<std::string> requested_by;
};
WorkOrderCreate read_work_order_create(const Json& body);

// Changing a work order: the changeable keys sent (typed); only "status" is checked.
struct WorkOrderChange {
    Columns columns;
    std::optional<std::string> status;
    std::optional<int64_t> technician_id;
};
WorkOrderChange read_work_order_change(const Json& body);

struct TimeLogCreate {
    std::string technician;
    DateTime start_time;
    DateTime end_time;
    std::optional<std::string> activity_description;
};
TimeLogCreate read_time_log(const Json& body);

// Technicians: creation requires name, function and hourly rate; a change checks the
// function and rate only when sent.
Columns read_technician_create(const Json& body);
Columns read_technician_change(const Json& body);

inline const std::vector<std::string> kWorkOrderPriorities{"Baixa", "Normal", "Alta", "Crítica"};
inline const std::vector<std::string> kWorkOrderTypes{"Preventiva", "Corretiva", "Preditiva"};
inline const std::vector<std::string> kMaintenanceCauses{"Falha operacional", "Desgaste natural", "Ambas"};
inline const std::vector<std::string> kWorkOrderStatuses{"Aberta", "Em andamento", "Fechada"};
inline const std::vector<std::string> kTechnicianFunctions{"Ajudante de manutenção", "Mecânico", "Eletricista",
                                                           "Técnico"};

}  // namespace zorv::schemas
