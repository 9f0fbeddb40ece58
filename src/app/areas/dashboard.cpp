// The landing dashboard: pages only.
#include "app/areas/area.hpp"

namespace zorv::areas {

Area dashboard() {
    Area a;
    a.name = "dashboard";
    a.navigation = pages::NavArea{"dashboard", "Painel", "speedometer2", {{"Painel", "/dashboard", "speedometer2"}}};
    return a;
}

}  // namespace zorv::areas
