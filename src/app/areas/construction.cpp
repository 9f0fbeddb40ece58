// Construction appropriation: stages, tasks and their measurements.
#include "app/areas/area.hpp"
#include "app/models/construction.hpp"

namespace zorv::areas {

// Declares no steps and no start-up tasks, so these tables have nothing to bring an older database
// up to. The second menu entry leads to a path under the reports router's prefix.
Area construction() {
    Area a;
    a.name = "construction";
    a.tables = {&models::construction_macro_stages, &models::construction_sub_stages, &models::construction_tasks,
                &models::construction_task_measurements};
    a.navigation = pages::NavArea{"construction",
        "Obras",
        "bricks",
        {
            {"Apropriação", "/construction/appropriation", "bricks"},
            {"Relatórios da obra", "/reports/construction", "bar-chart-line"},
        }};
    return a;
}

}  // namespace zorv::areas
