/*
 * Holds the menu of the logged-in pages as one constant table and maps an address back to its
 * place in it. A caller takes the table from navigation(), hands it or another vector of the same
 * shape to find_page, and uses the two indexes returned on that same vector. The order of the
 * entries is therefore both the menu order and the meaning of those indexes.
 */
#include "app/services/navigation.hpp"

namespace zorv::pages {

const std::vector<NavArea>& navigation() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Values are matched to the struct members by position; the admin entry alone gives the
    // fifth one, and the other areas keep admin_only false.
    static const std::vector<NavArea> areas{
        {"dashboard", "Painel", "speedometer2", {{"Painel", "/dashboard", "speedometer2"}}},
        {"maintenance",
         "Manutenção",
         "tools",
         {
             {"Equipamentos", "/maintenance/equipment", "truck"},
             {"Ordens de serviço", "/maintenance/work-orders", "clipboard-check"},
             {"Alertas preventivos", "/maintenance/alerts-page", "bell"},
             {"Histórico", "/maintenance/history", "clock-history"},
             {"Planos", "/maintenance/plans", "calendar-check"},
             {"Cronograma", "/maintenance/schedules", "calendar3"},
             {"Mão de obra", "/maintenance/labor", "person-gear"},
         }},
        {"warehouse",
         "Almoxarifado",
         "box-seam",
         {
             {"Materiais", "/warehouse/materials", "box-seam"},
             {"Estoque", "/warehouse/stock", "boxes"},
             {"Fornecedores", "/warehouse/suppliers", "truck"},
             {"Requisições de compra", "/warehouse/purchase_requests", "clipboard-check"},
             {"Pedidos de compra", "/warehouse/purchase_orders", "cart-check"},
             {"Inventário", "/warehouse/inventory", "upc-scan"},
             {"Abastecimento", "/warehouse/fueling", "fuel-pump"},
             {"Ferramentaria", "/warehouse/tool-crib", "wrench-adjustable"},
         }},
        {"hr",
         "Pessoas",
         "people",
         {
             {"Funcionários", "/hr/employees", "person-vcard"},
             {"Turnos e escalas", "/hr/schedules", "calendar-week"},
             {"Ponto", "/hr/time-tracking", "clock-history"},
             {"Folha", "/hr/payroll", "cash-stack"},
             {"Alocações", "/hr/allocations", "diagram-3"},
         }},
        {"construction",
         "Obras",
         "bricks",
         {
             {"Apropriação", "/construction/appropriation", "bricks"},
             {"Relatórios da obra", "/reports/construction", "bar-chart-line"},
         }},
        {"reports",
         "Relatórios",
         "bar-chart-line",
         {
             {"Todos os relatórios", "/reports/", "grid"},
             {"Manutenção", "/reports/maintenance", "graph-up"},
             {"Almoxarifado", "/reports/warehouse", "box-seam"},
         }},
        {"admin",
         "Administração",
         "shield-lock",
         {
             {"Visão geral", "/admin/", "shield-lock"},
             {"Usuários", "/admin/users-page", "people"},
             {"Cadastro de usuário", "/admin/register", "person-plus"},
             {"Auditoria", "/admin/logs-page", "journal-text"},
             {"Erros", "/admin/errors-page", "bug"},
         },
         true},
    };
    return areas;
}

// Scans areas and pages in order and stops at the first match. "/reports/construction" gives {4,
// 1}, because the page is listed under the fifth area whatever its address begins with.
std::pair<int, int> find_page(const std::vector<NavArea>& areas, const std::string& path) {
    // Takes copies so that trailing slashes can be cut from both sides. The size test keeps "/" as
    // it is and leaves an empty path empty.
    auto same = [](std::string a, std::string b) {
        while (a.size() > 1 && a.back() == '/') a.pop_back();
        while (b.size() > 1 && b.back() == '/') b.pop_back();
        return a == b;
    };
    for (size_t a = 0; a < areas.size(); ++a)
        for (size_t p = 0; p < areas[a].pages.size(); ++p)
            if (same(areas[a].pages[p].href, path)) return {static_cast<int>(a), static_cast<int>(p)};
    // Check for -1 before indexing; a deeper address such as "/maintenance/plans/7" also ends
    // here, since the whole path must match.
    return {-1, -1};
}

}  // namespace zorv::pages
