/*
 * Builds the printable sheet for a maintenance work order: one step reads the order's equipment,
 * technician and maintenance plan into a plain structure, the other turns that structure into a
 * PDF. The plan is reached through a stock notification tied to the work order, and supplies both
 * the task list and the materials. When it yields no tasks, a fixed general checklist takes their
 * place. Rendering works from the structure alone, and its only optional section is the materials
 * table.
 */
#include "app/services/printing/work_order_sheet.hpp"

#include <algorithm>
#include <cstdio>

#include "app/http/errors.hpp"
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/services/printing/flow.hpp"
#include "app/utils/json.hpp"

namespace zorv::printing {

namespace {

// Treats an empty string like a missing one, so the fallback also covers fields that were saved
// blank.
std::string text_or(const db::Value& v, const std::string& fallback) {
    auto s = v.as_text();
    return s && !s->empty() ? *s : fallback;
}

Paragraph heading(const std::string& text) {
    return Paragraph{.markup = escape_markup(text), .font = Font::HelveticaBold, .size = 12, .space_after = 12};
}

// Label and value are escaped separately and the bold tags added around the label afterwards. A
// value such as "a<b" becomes "a&lt;b" and prints literally instead of being read as markup.
Paragraph body_line(const std::string& label, const std::string& value) {
    return Paragraph{.markup = "<b>" + escape_markup(label) + "</b> " + escape_markup(value)};
}

Padding bottom_padding(double bottom) {
    Padding p;
    p.bottom = bottom;
    return p;
}

Table header_table(const WorkOrderSheet& s) {
    Table t;
    // 16 cm in total, within the 17 cm that the 2 cm margins leave on A4.
    t.widths = {cm(3), cm(6), cm(3), cm(4)};
    t.rows = {row({"Nº:", s.id, "Data:", s.date}), row({"Para:", s.assigned_to, "Técnico:", s.technician})};
    t.background = colors::white;
    t.align = Align::Left;
    t.size = 10;
    t.padding = bottom_padding(12);
    return t;
}

Table equipment_table(const WorkOrderSheet& s) {
    Table t;
    t.widths = {cm(5.3), cm(5.3), cm(5.3)};
    t.rows = {header_row({"PREFIXO", "DESCRIÇÃO", "Nº Chassi"}), row({s.equipment_prefix, s.equipment_name, ""})};
    t.align = Align::Center;
    t.size = 10;
    t.padding = bottom_padding(12);
    return t;
}

Table task_table(const WorkOrderSheet& s) {
    Table t;
    t.widths = {cm(3), cm(11), cm(2)};
    t.rows.push_back(header_row({"Subcategoria", "Tarefa", "✓"}));
    // The mark in the header and the box in each row do not exist in WinAnsi. Canvas prints the
    // first from ZapfDingbats and draws the second as a square to be ticked by hand.
    for (const auto& task : s.tasks) t.rows.push_back(row({task.subcategory, task.description, "☐"}));
    t.align = Align::Left;
    t.size = 9;
    t.padding = bottom_padding(6);
    return t;
}

// Always two digits after the point, so 3 prints as "3.00" and 2.5 as "2.50".
std::string two_decimals(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

Table materials_table(const WorkOrderSheet& s) {
    Table t;
    t.widths = {cm(3.5), cm(8.5), cm(2.5), cm(2.5)};
    t.rows.push_back(header_row({"Código", "Material", "Quantidade", "Unidade"}));
    for (const auto& m : s.materials) {
        Row r = row({m.code, m.name, two_decimals(m.quantity), m.unit});
        // Alignment set on a cell overrides the table's, so quantity and unit are centred while
        // their header cells keep the left default. The indexes follow the column order above and
        // must change with it.
        r.cells[2].align = Align::Center;
        r.cells[3].align = Align::Center;
        t.rows.push_back(std::move(r));
    }
    t.size = 9;
    t.padding = bottom_padding(6);
    return t;
}

Table signature_table() {
    Table t;
    t.widths = {cm(5.3), cm(5.3), cm(5.3)};
    // The empty second row leaves room to sign above the "(Assinatura)" captions.
    t.rows = {header_row({"EXECUTANTE", "ENCARREGADO / DIR. OBRA", "RESPONSÁVEL OFICINA"}), row({"", "", ""}),
              row({"(Assinatura)", "(Assinatura)", "(Assinatura)"}),
              row({"___/___/______", "___/___/______", "___/___/______"})};
    t.align = Align::Center;
    t.size = 10;
    t.padding = bottom_padding(12);
    return t;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& general_tasks() {
    static const std::vector<std::string> tasks{"Trocar filtro de óleo do motor",
                                                "Coletar amostra motor",
                                                "Drenar reservatório de ar",
                                                "Executar lubrificação geral",
                                                "Verificar carga do extintor de incêndio",
                                                "Apertar porcas das rodas",
                                                "Calibrar pneus",
                                                "Verificar desgaste dos pneus",
                                                "Verificar correia e tensor do motor",
                                                "Drenar filtro separador água-combustível",
                                                "Trocar o filtro de combustível",
                                                "Verificar o nível de óleo do motor"};
    return tasks;
}

// Brings tasks of the same subcategory together. Groups appear in the order they are first met and
// tasks keep their order within a group: A1, B1, A2 becomes A1, A2, B1. Subcategories must match
// exactly, so a difference in case starts a new group.
std::vector<SheetTask> group_tasks(const std::vector<SheetTask>& actions) {
    std::vector<std::string> order;
    for (const auto& a : actions)
        if (std::find(order.begin(), order.end(), a.subcategory) == order.end()) order.push_back(a.subcategory);
    std::vector<SheetTask> out;
    for (const auto& group : order)
        for (const auto& a : actions)
            if (a.subcategory == group) out.push_back(a);
    return out;
}

// The work order was loaded for its tenant; the rows it names are read as they are.
WorkOrderSheet load_work_order_sheet(db::Session& db, const db::Row& wo) {
    auto equipment = db.find(models::equipments, wo["equipment_id"].int_or(0), unscoped());
    // The equipment is the one related record the sheet cannot do without; a missing technician or
    // plan is replaced by defaults.
    if (!equipment) throw http::HttpError(404, "Equipamento não encontrado");

    WorkOrderSheet s;
    s.id = std::to_string(wo["id"].int_or(0));
    s.date = db::br_date_or_empty(wo["created_at"]);
    s.assigned_to = text_or(wo["assigned_to"], "Manutenção");
    // Stands unless a technician is set, found and has a name.
    s.technician = "Não atribuído";
    if (auto tech_id = wo["technician_id"].as_int())
        if (auto tech = db.find(models::technicians, *tech_id, unscoped())) s.technician = text_or((*tech)["name"], "Não atribuído");
    s.equipment_prefix = (*equipment)["prefix"].text_or();
    s.equipment_name = (*equipment)["name"].text_or();
    s.type = wo["type"].text_or();
    double reading = (*equipment)["current_horimeter"].double_or(0.0);
    // A missing reading counts as zero, and both print as a bare "0".
    s.horimeter = reading == 0 ? "0" : format_number(reading);
    s.location = text_or((*equipment)["location"], "ZORV - Pátio Principal");
    s.description = wo["description"].text_or();

    // Stays empty unless the earliest notification names a plan that still exists. Later
    // notifications are not tried, even when the first one has no plan.
    std::optional<int64_t> plan_id;
    auto notification = db.query("SELECT maintenance_plan_id FROM stock_notifications WHERE work_order_id = ? "
                                 "ORDER BY id LIMIT 1",
                                 {wo["id"].int_or(0)});
    if (!notification.empty()) {
        auto pid = notification.front()["maintenance_plan_id"].as_int();
        if (pid && db.find(models::maintenance_plans, *pid, unscoped())) plan_id = pid;
    }

    std::vector<SheetTask> actions;
    if (plan_id) {
        // sequence_order sets the order of the work, and id settles ties so the sheet comes out
        // the same each time.
        for (const auto& a : db.query("SELECT description, action_type FROM maintenance_plan_actions WHERE plan_id = ? "
                                      "ORDER BY sequence_order, id",
                                      {*plan_id}))
            actions.push_back({text_or(a["action_type"], "Geral"), a["description"].text_or()});
        // The left join keeps plan entries whose material is gone. Selecting m.id as well tells
        // that case apart from a material that exists but has no code or name.
        for (const auto& m : db.query("SELECT pm.quantity, pm.unit, m.id AS material_found, m.code, m.name "
                                      "FROM maintenance_plan_materials pm LEFT JOIN materials m ON m.id = pm.material_id "
                                      "WHERE pm.plan_id = ? ORDER BY pm.id",
                                      {*plan_id})) {
            bool found = !m["material_found"].is_null();
            // A lost material still gets a row, shown as "-" and "Material", with the quantity and
            // unit taken from the plan entry.
            s.materials.push_back({found ? m["code"].text_or("-") : "-", found ? m["name"].text_or("Material") : "Material",
                                   m["quantity"].double_or(0.0), text_or(m["unit"], "un")});
        }
    }
    // Covers both no plan and a plan without actions. Materials are loaded independently, so a
    // plan with materials but no actions prints them next to the general checklist.
    if (actions.empty())
        for (const auto& task : general_tasks()) s.tasks.push_back({"Geral", task});
    else
        s.tasks = group_tasks(actions);
    return s;
}

// Adds the sections from top to bottom and lets render() paginate. Free text goes through
// body_line, which escapes it; table cells take their values as plain text.
std::string render_work_order_sheet(const WorkOrderSheet& s) {
    Document doc(Margins::uniform(cm(2)));
    doc.add(Paragraph{.markup = escape_markup("ORDEM DE INTERVENÇÃO"), .font = Font::HelveticaBold, .size = 16,
                      .align = Align::Center, .space_after = 30});
    doc.add(Spacer{12});
    doc.add(header_table(s));
    doc.add(Spacer{20});

    doc.add(heading("Identificação da Unidade de Equipamento"));
    doc.add(equipment_table(s));
    doc.add(Spacer{20});

    doc.add(heading("Tipo de Intervenção"));
    doc.add(body_line("Tipo:", s.type));
    doc.add(body_line("Centro Planejamento:", "ZORV"));
    doc.add(Spacer{20});

    doc.add(heading("Dados sobre o Equipamento"));
    doc.add(body_line("Horímetro atual:", s.horimeter));
    doc.add(body_line("Localização:", s.location));
    doc.add(Spacer{20});

    doc.add(heading("Intervenção/Serviço Solicitado"));
    doc.add(body_line("Descrição:", s.description));
    doc.add(Spacer{20});

    doc.add(heading("Lista de Tarefas"));
    doc.add(task_table(s));
    doc.add(Spacer{16});

    // Skips heading and table together when nothing is needed. The spacer after this block is
    // added either way, so the signatures keep their distance from what comes before.
    if (!s.materials.empty()) {
        doc.add(heading("Materiais Necessários"));
        doc.add(materials_table(s));
    }
    doc.add(Spacer{30});
    doc.add(signature_table());
    return doc.render();
}

}  // namespace zorv::printing
