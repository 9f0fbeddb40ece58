// Reports: pages and printouts over the other areas' tables.
#include "app/areas/area.hpp"

namespace zorv::areas {

Area reports() {
    Area a;
    a.name = "reports";
    a.navigation = pages::NavArea{"reports",
        "Relatórios",
        "bar-chart-line",
        {
            {"Todos os relatórios", "/reports/", "grid"},
            {"Manutenção", "/reports/maintenance", "graph-up"},
            {"Almoxarifado", "/reports/warehouse", "box-seam"},
        }};
    return a;
}

}  // namespace zorv::areas
