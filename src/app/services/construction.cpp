/*
 * Keeps a tenant's construction plan as macro stages, sub-stages, tasks and measurements, and
 * turns the stored quantities into costs and progress. Costs are computed from JSON resource lines
 * when a task or measurement is written, and stored beside those lines, so the page and the charts
 * read totals without parsing the lines again. Progress is not stored: the reads divide the sum of
 * a task's measurements by its planned quantity, then average over the tasks of a sub-stage. The
 * write routes first check the parent or target row against the tenant, then validate and compute,
 * and only then write and commit.
 */
#include "app/services/construction.hpp"

#include <cmath>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "app/http/errors.hpp"
#include "app/models/construction.hpp"
#include "app/utils/rounding.hpp"

namespace zorv::construction {

using models::construction_macro_stages;
using models::construction_sub_stages;
using models::construction_task_measurements;
using models::construction_tasks;

namespace {

struct DefaultStage {
    const char* name;
    int order;
    std::vector<const char*> subs;  // in order 1, 2, ...
};

// The names are the keys by which missing_defaults recognises existing rows, and
// macro_abbreviation looks stages up by the same text. Editing a name here therefore gives tenants
// that hold the old text an additional row. The list is static because missing_defaults hands out
// pointers into it.
const std::vector<DefaultStage>& default_hierarchy() {
    static const std::vector<DefaultStage> stages{
        {"Planejamento e Mobilização", 1,
         {"Estudo de viabilidade e definição do escopo", "Elaboração de cronograma e orçamento",
          "Contratação de equipe e fornecedores", "Instalação do canteiro de obras",
          "Licenciamento e documentação técnica"}},
        {"Infraestrutura Básica", 2,
         {"Terraplenagem e sondagens", "Fundação (sapatas, estacas, blocos)",
          "Redes subterrâneas (água, esgoto, drenagem)", "Aterramento e compactação"}},
        {"Estrutura Principal", 3,
         {"Execução de pilares, vigas e lajes", "Estrutura metálica ou de concreto armado",
          "Contenção e elementos estruturais verticais", "Cobertura estrutural"}},
        {"Instalações Técnicas", 4,
         {"Instalações elétricas e hidráulicas", "Sistemas de gás, telefonia e dados",
          "Infraestrutura para climatização e ventilação", "Tubulações e dutos técnicos"}},
        {"Equipamentos e Sistemas Industriais", 5,
         {"Montagem de máquinas e equipamentos", "Sistemas automatizados e industriais",
          "Painéis de controle e instrumentação", "Testes de funcionamento"}},
        {"Edificações Complementares", 6,
         {"Construção de áreas de apoio (almoxarifado, vestiários, escritórios)", "Muros, cercas e portarias",
          "Urbanização externa (calçadas, paisagismo)"}},
        {"Acabamentos e Revestimentos", 7,
         {"Revestimentos internos e externos (pisos, paredes, tetos)", "Pintura, forros, esquadrias",
          "Instalação de portas, janelas e louças", "Detalhes decorativos e funcionais"}},
        {"Testes, Comissionamento e Entrega", 8,
         {"Testes de sistemas (elétrico, hidráulico, industrial)", "Comissionamento técnico e ajustes finais",
          "Limpeza pós-obra", "Vistoria e entrega oficial ao cliente"}},
    };
    return stages;
}

// One value of a resource line: absent, null, empty or zero count as 0.
double line_value(const Json& line, const char* key, const char* list) {
    auto it = line.find(key);
    if (it == line.end()) return 0.0;
    // The label joins list and key, for example "labor_plan.quantity", so it identifies the field
    // and not just the list.
    return schemas::number_value(*it, std::string(list) + "." + key).value_or(0.0);
}

// The loop shared by the four cost functions; cost prices one line and may rely on that line being
// an object. A null list and an empty array both total 0, while any other non-array throws. Lines
// worth 2 × 50 and 1 × 80 give 180.
template <class LineCost>
double total_of(const Json& lines, const char* list, LineCost cost) {
    if (lines.is_null()) return 0.0;
    if (!lines.is_array()) throw std::runtime_error(std::string("a lista ") + list + " deve ser uma lista de objetos");
    double total = 0.0;
    for (const auto& line : lines) {
        if (!line.is_object()) throw std::runtime_error(std::string("linha de ") + list + " não é um objeto: " + dump_json(line));
        total += cost(line);
    }
    // One check after the loop is enough: once a product or the running sum becomes infinite or
    // NaN, adding further lines cannot make it finite again.
    if (!std::isfinite(total)) schemas::refuse_non_finite(list);
    return total;
}

// Two totals that are each finite can still overflow when added (1e308 + 1e308 is infinity), so
// the sum needs its own check.
double checked_sum(double a, double b, const char* what) {
    double s = a + b;
    if (!std::isfinite(s)) schemas::refuse_non_finite(what);
    return s;
}

// What the tenant lacks of the default hierarchy.
struct Missing {
    // Pointers into the static default list, valid for the life of the program.
    std::vector<const DefaultStage*> macros;
    // Rows ready for insert_rows. They exist only for macro stages already in the table, because
    // each row needs its parent's id.
    std::vector<std::vector<std::pair<std::string, db::Value>>> subs;
    bool empty() const { return macros.empty() && subs.empty(); }
};

// Compares the default list with the tenant's rows by name. The sub-stages of a missing macro
// stage are not reported, since there is no parent id yet; the caller inserts the macro stages and
// calls this again. An empty result still means that nothing is missing, because an absent macro
// stage is itself an entry.
Missing missing_defaults(db::Session& db, TenantId tenant) {
    Missing out;
    std::map<std::string, int64_t> first_by_name;  // the first (lowest id) macro stage of each name
    // emplace keeps the entry already there, so with ORDER BY id the lowest id wins when names
    // repeat. Inactive rows are read too, which is how a deleted default still counts as present.
    for (const auto& row : db.query("SELECT id, name FROM construction_macro_stages WHERE tenant_id = ? ORDER BY id", {tenant}))
        first_by_name.emplace(row["name"].text_or(""), row["id"].int_or(0));
    // The key pairs the parent id with the name, so a sub-stage of the same name under another
    // macro stage does not count as present.
    std::set<std::pair<int64_t, std::string>> subs;
    for (const auto& row : db.query("SELECT s.macro_stage_id, s.name FROM construction_sub_stages s "
                                    "JOIN construction_macro_stages m ON m.id = s.macro_stage_id WHERE m.tenant_id = ?",
                                    {tenant}))
        subs.emplace(row["macro_stage_id"].int_or(0), row["name"].text_or(""));
    for (const auto& stage : default_hierarchy()) {
        auto it = first_by_name.find(stage.name);
        if (it == first_by_name.end()) {
            out.macros.push_back(&stage);
            continue;
        }
        // The order comes from the position in the list: "Contratação de equipe e fornecedores"
        // has index 2 and gets order 3. A default the tenant has renamed no longer matches and is
        // reported as missing.
        for (size_t i = 0; i < stage.subs.size(); ++i)
            if (!subs.count({it->second, stage.subs[i]}))
                out.subs.push_back({{"macro_stage_id", it->second},
                                    {"name", stage.subs[i]},
                                    {"order", static_cast<int64_t>(i + 1)},
                                    {"tenant_id", tenant}});
    }
    return out;
}

// An existence test that treats a deactivated sub-stage like an unknown one; create_task uses it
// so that new tasks go only under active sub-stages.
std::optional<db::Row> active_sub_stage(db::Session& db, TenantId tenant, int64_t id) {
    return db.query("SELECT id FROM construction_sub_stages WHERE id = ? AND tenant_id = ? AND is_active = ?",
                    {id, tenant, true})
        .first();
}

// Looks up by id and tenant and, unlike active_sub_stage, sets no is_active condition of its own.
// The updates that follow it address the row by id alone, so this call is what ties them to the
// tenant.
db::Row require_sub_stage(db::Session& db, TenantId tenant, int64_t id) {
    auto row = db.find(construction_sub_stages, id, tenant);
    if (!row) throw http::HttpError(404, "Subetapa não encontrada");
    return *row;
}

// Per sub-stage of one macro stage: its tasks' planned quantity, executed quantity and
// planned cost; the sub-stages active, in page order.
struct SubStageFigures {
    int64_t id = 0;
    std::string name;
    std::vector<double> percents;  // one per task, neither capped nor rounded
    double planned_cost = 0.0;
};

// Feeds both chart series. Sub-stages are read first and tasks are then added to them in memory,
// so a sub-stage without tasks stays in the result with no percents and a cost of 0, and the page
// order of the first query is kept.
std::vector<SubStageFigures> macro_figures(db::Session& db, TenantId tenant, int64_t macro_id) {
    std::vector<SubStageFigures> subs;
    // Maps a sub-stage id to its position in subs. Positions stay valid while the vector grows,
    // where pointers to its elements would not.
    std::unordered_map<int64_t, size_t> index;
    for (const auto& row : db.query("SELECT id, name FROM construction_sub_stages "
                                    "WHERE macro_stage_id = ? AND tenant_id = ? AND is_active = ? ORDER BY \"order\", name",
                                    {macro_id, tenant, true})) {
        // The size is taken before the push below, so it is the index the new element will have.
        index[row["id"].int_or(0)] = subs.size();
        subs.push_back({row["id"].int_or(0), row["name"].text_or(""), {}, 0.0});
    }
    if (subs.empty()) return subs;
    // Measurements are summed in a subquery per task instead of being joined: a join would repeat
    // the task row for each measurement and count its planned cost several times. The first bound
    // tenant belongs to that subquery, because placeholders are filled in the order they appear in
    // the text.
    auto tasks = db.query(
        "SELECT t.sub_stage_id, t.quantity_planned, t.total_cost_planned, "
        "(SELECT SUM(m.quantity_executed) FROM construction_task_measurements m WHERE m.task_id = t.id AND m.tenant_id = ?) AS executed "
        "FROM construction_tasks t JOIN construction_sub_stages s ON s.id = t.sub_stage_id "
        "WHERE s.macro_stage_id = ? AND s.tenant_id = ? AND s.is_active = ? AND t.tenant_id = ?",
        {tenant, macro_id, tenant, true, tenant});
    for (const auto& row : tasks) {
        auto it = index.find(row["sub_stage_id"].int_or(0));
        // Both queries ask for the same sub-stages, so this matters only if rows change between
        // them.
        if (it == index.end()) continue;
        auto& sub = subs[it->second];
        double planned = row["quantity_planned"].double_or(0.0);
        // SUM over no measurements is NULL, which is read here as nothing executed.
        double executed = row["executed"].double_or(0.0);
        // A planned quantity of zero or less counts as 0 percent and avoids a division by zero.
        // With 40 planned, 30 executed gives 75 and 50 executed gives 125; the excess is kept and
        // enters the mean.
        sub.percents.push_back(planned > 0 ? executed / planned * 100.0 : 0.0);
        sub.planned_cost += row["total_cost_planned"].double_or(0.0);
    }
    return subs;
}

// Wraps a finished series with its macro stage. A null name is passed on as JSON null instead of
// being refused with 404, and an inactive macro stage still gets its name because the query does
// not test is_active.
Json chart_answer(db::Session& db, TenantId tenant, int64_t macro_id, Json grouped) {
    auto name = db.query("SELECT name FROM construction_macro_stages WHERE id = ? AND tenant_id = ?", {macro_id, tenant})
                    .scalar();
    return Json{{"macro_id", macro_id}, {"macro_name", name.is_null() ? Json(nullptr) : Json(name.text_or(""))},
                {"grouped", std::move(grouped)}};
}

// Plain average in which each task weighs the same, whatever its quantity or cost: 100 and 50 give
// 75. The test for an empty list avoids 0 / 0, so a sub-stage without tasks shows 0.
double mean(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum / static_cast<double>(values.size());
}

}  // namespace

// A line with quantity 3 and unit_value 120 adds 360. A line lacking either key adds 0 and is not
// an error.
double labor_plan_cost(const Json& lines) {
    return total_of(lines, "labor_plan", [](const Json& l) {
        return line_value(l, "quantity", "labor_plan") * line_value(l, "unit_value", "labor_plan");
    });
}

// A line of 2 machines at tariff 150 for 8 hours adds 2400. Missing hours make the line worth 0;
// they do not default to 1 as time_qty does in labor_realized_cost.
double equipment_plan_cost(const Json& lines) {
    return total_of(lines, "equipment_plan", [](const Json& l) {
        return line_value(l, "quantity", "equipment_plan") * line_value(l, "tariff", "equipment_plan") *
               line_value(l, "hours", "equipment_plan");
    });
}

double labor_realized_cost(const Json& lines) {
    return total_of(lines, "labor_realized", [](const Json& l) {
        double time_qty = line_value(l, "time_qty", "labor_realized");
        // An absent time_qty reads as 0 and so becomes 1, leaving quantity × unit_value. With
        // quantity 2 and unit_value 100, a time_qty of 0 costs 200 and a time_qty of 3 costs 600.
        if (time_qty <= 0) time_qty = 1.0;
        return line_value(l, "quantity", "labor_realized") * line_value(l, "unit_value", "labor_realized") * time_qty;
    });
}

// Unlike the equipment plan, this rule does not read a quantity: 5 hours at tariff 80 cost 400
// whatever other keys the line holds.
double equipment_used_cost(const Json& lines) {
    return total_of(lines, "equipment_used", [](const Json& l) {
        return line_value(l, "hours", "equipment_used") * line_value(l, "tariff", "equipment_used");
    });
}

// Looks twice: first in a read-only pass, then again once writing is reserved. Another request may
// have created the rows in between, so only the second result is used for inserting. Call it
// before making changes of your own on the same session, because it rolls back an open transaction
// and later commits.
int ensure_default_construction_hierarchy(db::Session& db, TenantId tenant) {
    // Most visits find everything in place: look before taking the write lock.
    if (db.read_only([&] { return missing_defaults(db, tenant).empty(); })) return 0;
    // Write mode has to be in place when the transaction begins, so one left open by reading is
    // ended first.
    if (db.in_transaction()) db.rollback();  // only reads so far
    const bool was_writing = db.writes();
    db.set_write(true);  // SQLite: one writer at a time from BEGIN on
    // Runs on each way out, including an exception. An open transaction is rolled back first, so a
    // failure halfway leaves no partial hierarchy, and only then does the session return to the
    // mode its caller had set.
    struct Restore {
        db::Session& db;
        bool was;
        ~Restore() {
            if (db.in_transaction()) db.rollback();
            db.set_write(was);
        }
    } restore{db, was_writing};
    if (db.is_postgres()) {
        // Two first visits of one tenant at once: the second waits here, then finds the rows.
        constexpr int64_t kHierarchyLock = 0x5A4F5256;
        // The lock belongs to the transaction and is released by its commit or rollback, so no
        // unlock call is needed. The two-key form takes 32-bit integers, hence the modulo: tenant
        // 2147483650 becomes 3. Tenants that share a remainder merely wait for one another.
        db.query("SELECT pg_advisory_xact_lock(CAST(? AS INTEGER), CAST(? AS INTEGER))",
                 {kHierarchyLock, tenant.value() % 2147483647});
    }
    int created = 0;
    // This second look must come after the lock; a result obtained before it could already be out
    // of date.
    auto missing = missing_defaults(db, tenant);
    for (const DefaultStage* stage : missing.macros) {
        db.insert(construction_macro_stages, {{"name", stage->name}, {"order", stage->order}, {"tenant_id", tenant}});
        ++created;
    }
    // The new macro stages have ids now, so a second comparison yields their sub-stages along with
    // those missing from older stages. A new tenant gets 8 macro stages here and 32 sub-stages
    // below, and the function answers 40.
    if (!missing.macros.empty()) missing = missing_defaults(db, tenant);
    db.insert_rows(construction_sub_stages, missing.subs);
    created += static_cast<int>(missing.subs.size());
    db.commit();
    return created;
}

std::string progress_color_class(double progress_avg) {
    // Callers pass an average already rounded to two decimals, so 99.996 arrives as 100 and is
    // shown as complete. Exactly 50 falls through to "bg-danger".
    if (progress_avg >= 100) return "bg-success";
    if (progress_avg > 50) return "bg-primary";
    return "bg-danger";
}

// Runs four tenant-wide queries and joins their rows in memory, so the number of queries does not
// grow with the number of stages or tasks. Macro stages come first, then executed sums, then tasks
// by sub-stage, and the last loop hangs each sub-stage with its tasks under its macro stage.
Json appropriation_hierarchy(db::Session& db, TenantId tenant) {
    Json hierarchy = Json::array();
    std::unordered_map<int64_t, size_t> macro_index;
    auto macros = db.query("SELECT id, name FROM construction_macro_stages WHERE tenant_id = ? AND is_active = ? "
                           "ORDER BY \"order\", name",
                           {tenant, true});
    for (const auto& m : macros) {
        // Holds array positions, which the last loop uses to reach the right macro stage. Nothing
        // may reorder or remove entries of hierarchy in between.
        macro_index[m["id"].int_or(0)] = hierarchy.size();
        hierarchy.push_back({{"id", m["id"].int_or(0)}, {"name", m["name"].text_or("")}, {"sub_stages", Json::array()}});
    }
    if (hierarchy.empty()) return hierarchy;

    std::unordered_map<int64_t, double> executed;
    // A task without measurements has no row in this result, which is why the lookup further down
    // falls back to 0.
    for (const auto& row : db.query("SELECT task_id, SUM(quantity_executed) AS executed FROM construction_task_measurements "
                                    "WHERE tenant_id = ? GROUP BY task_id",
                                    {tenant}))
        executed[row["task_id"].int_or(0)] = row["executed"].double_or(0.0);

    // Tasks are read without regard to their sub-stage's state; those of an inactive sub-stage
    // stay in this map and are never attached.
    std::unordered_map<int64_t, Json> tasks_of;  // sub-stage id -> its tasks, newest first
    const auto& t = construction_tasks;
    for (const auto& row : db.query("SELECT id, sub_stage_id, name, task_type, start_date, end_date, unit, quantity_planned, "
                                    "total_cost_planned FROM construction_tasks WHERE tenant_id = ? "
                                    "ORDER BY created_at DESC, id DESC",
                                    {tenant})) {
        int64_t id = row["id"].int_or(0);
        double planned = row["quantity_planned"].double_or(0.0);
        double done = executed.count(id) ? executed[id] : 0.0;
        double percent = planned > 0 ? done / planned * 100.0 : 0.0;
        auto& list = tasks_of[row["sub_stage_id"].int_or(0)];
        // The first task of a sub-stage finds the null value that operator[] has just created.
        if (list.is_null()) list = Json::array();
        list.push_back({{"id", id},
                        {"name", row["name"].text_or("")},
                        {"task_type", row["task_type"].text_or("")},
                        {"start_date", t.column_json(*t.column("start_date"), row["start_date"])},
                        {"end_date", t.column_json(*t.column("end_date"), row["end_date"])},
                        {"unit", row["unit"].text_or("")},
                        {"quantity_planned", planned},
                        {"executed_quantity", round2(done)},
                        {"status_percent", round2(percent)},
                        {"total_cost_planned", row["total_cost_planned"].double_or(0.0)}});
    }

    for (const auto& s : db.query("SELECT id, macro_stage_id, name, contractual_value FROM construction_sub_stages "
                                  "WHERE tenant_id = ? AND is_active = ? ORDER BY \"order\", name",
                                  {tenant, true})) {
        auto macro = macro_index.find(s["macro_stage_id"].int_or(0));
        if (macro == macro_index.end()) continue;  // under an inactive macro stage
        Json tasks = Json::array();
        // The list can be moved out because each sub-stage id comes up once in this query. A
        // sub-stage without tasks keeps the empty array from above, so the page gets a list and
        // not null.
        if (auto it = tasks_of.find(s["id"].int_or(0)); it != tasks_of.end()) tasks = std::move(it->second);
        std::vector<double> percents;
        // These percents were already rounded when the task objects were built, while
        // progress_by_substage averages unrounded ones; the two figures can differ in the last
        // decimal.
        for (const auto& task : tasks) percents.push_back(task["status_percent"].get<double>());
        // Rounded before the colour is chosen, so that the colour agrees with the number shown.
        double avg = round2(mean(percents));
        hierarchy[macro->second]["sub_stages"].push_back({{"id", s["id"].int_or(0)},
                                  {"name", s["name"].text_or("")},
                                  {"contractual_value", s["contractual_value"].double_or(0.0)},
                                  {"progress_avg", avg},
                                  {"progress_color_class", progress_color_class(avg)},
                                  {"tasks", std::move(tasks)}});
    }
    return hierarchy;
}

// The parent check and the cost calculations, which can throw, all come before the insert, so a
// refused task leaves no row behind.
Json create_task(db::Session& db, TenantId tenant, const schemas::TaskInput& in) {
    if (!active_sub_stage(db, tenant, in.sub_stage_id)) throw http::HttpError(404, "Subetapa não encontrada");
    double labor = labor_plan_cost(in.labor_plan);
    double equipment = equipment_plan_cost(in.equipment_plan);
    double total = checked_sum(labor, equipment, "total_cost_planned");
    // The resource lines are stored as JSON text next to the three totals derived from them. Code
    // that changes either plan must recompute its total and the overall cost, since readers use
    // the stored figures.
    int64_t id = db.insert(construction_tasks, {{"sub_stage_id", in.sub_stage_id},
                                                {"name", in.name},
                                                {"task_type", in.task_type},
                                                {"start_date", in.start_date},
                                                {"end_date", in.end_date},
                                                {"unit", in.unit},
                                                {"quantity_planned", in.quantity_planned},
                                                {"notes", in.notes},
                                                {"labor_plan", dump_json(in.labor_plan)},
                                                {"equipment_plan", dump_json(in.equipment_plan)},
                                                {"total_labor_planned", labor},
                                                {"total_equipment_planned", equipment},
                                                {"total_cost_planned", total},
                                                {"tenant_id", tenant}});
    db.commit();
    return Json{{"id", id}, {"message", "Tarefa criada com sucesso"}, {"total_cost_planned", total}};
}

Json add_task_measurement(db::Session& db, TenantId tenant, int64_t task_id, const Json& body) {
    // The task is looked up before the body is read, so an unknown task answers 404 even when the
    // body is malformed.
    if (!db.find(construction_tasks, task_id, tenant)) throw http::HttpError(404, "Tarefa não encontrada");
    auto in = schemas::MeasurementInput::read(body);
    double labor = labor_realized_cost(in.labor_realized);
    double equipment = equipment_used_cost(in.equipment_used);
    double total = checked_sum(labor, equipment, "total_cost_realized");
    // Only a measurement row is added and the task itself is not touched, because progress is
    // summed from these rows on each read. The quantity is not compared with the planned one here,
    // so the percent can pass 100.
    int64_t id = db.insert(construction_task_measurements, {{"task_id", task_id},
                                                            {"date", in.date},
                                                            {"quantity_executed", in.quantity_executed},
                                                            {"notes", in.notes},
                                                            {"photo_path", in.photo_path},
                                                            {"labor_realized", dump_json(in.labor_realized)},
                                                            {"equipment_used", dump_json(in.equipment_used)},
                                                            {"total_labor_realized", labor},
                                                            {"total_equipment_realized", equipment},
                                                            {"total_cost_realized", total},
                                                            {"tenant_id", tenant}});
    db.commit();
    return Json{{"id", id}, {"message", "Medição registrada com sucesso"}, {"total_cost_realized", total}};
}

Json create_substage(db::Session& db, TenantId tenant, const schemas::SubStageInput& in) {
    // The macro stage must be active as well as the tenant's own. appropriation_hierarchy skips
    // sub-stages under an inactive one, so a new row there would not show on the page.
    auto macro = db.query("SELECT id FROM construction_macro_stages WHERE id = ? AND tenant_id = ? AND is_active = ?",
                          {in.macro_stage_id, tenant, true})
                     .first();
    if (!macro) throw http::HttpError(404, "Macroetapa não encontrada");
    int64_t id = db.insert(construction_sub_stages, {{"macro_stage_id", in.macro_stage_id},
                                                     {"name", in.name},
                                                     {"order", in.order},
                                                     {"contractual_value", in.contractual_value},
                                                     {"is_active", true},
                                                     {"tenant_id", tenant}});
    db.commit();
    return Json{{"id", id}, {"message", "Subetapa criada com sucesso"}};
}

Json update_substage_contract(db::Session& db, TenantId tenant, int64_t sub_stage_id, const Json& body) {
    require_sub_stage(db, tenant, sub_stage_id);
    auto in = schemas::ContractValueInput::read(body);
    // Tests whether a value is present, not whether it is non-zero: an optional that holds 0
    // passes.
    if (!in.contractual_value) throw http::HttpError(400, "Valor contratual é obrigatório");
    db.update(construction_sub_stages, sub_stage_id, {{"contractual_value", *in.contractual_value}, {"updated_at", local_now()}});
    db.commit();
    return Json{{"success", true}, {"contractual_value", *in.contractual_value}};
}

// Only clears the flag. The row, its tasks and their measurements remain, but the page and the
// charts select active sub-stages and so leave it out, and the surviving name keeps
// missing_defaults from adding the default again.
Json delete_substage(db::Session& db, TenantId tenant, int64_t sub_stage_id) {
    require_sub_stage(db, tenant, sub_stage_id);
    db.update(construction_sub_stages, sub_stage_id, {{"is_active", false}, {"updated_at", local_now()}});
    db.commit();
    return Json{{"success", true}};
}

// Needs an exact match with a default name. A renamed stage, or one the tenant added, keeps its
// full name as the label.
std::string macro_abbreviation(const std::string& name) {
    static const std::map<std::string, std::string> kAbbr{
        {"Planejamento e Mobilização", "Plan/Mob"},
        {"Infraestrutura Básica", "Infra Básica"},
        {"Estrutura Principal", "Estrut Princ"},
        {"Instalações Técnicas", "Inst Téc"},
        {"Equipamentos e Sistemas Industriais", "Equip/Sist Ind"},
        {"Edificações Complementares", "Edif Compl"},
        {"Acabamentos e Revestimentos", "Acab/Revest"},
        {"Testes, Comissionamento e Entrega", "Test/Comiss/Entreg"},
    };
    auto it = kAbbr.find(name);
    return it == kAbbr.end() ? name : it->second;
}

// Uses the same filter and order as appropriation_hierarchy, so both list the macro stages alike.
Json report_macros(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& m : db.query("SELECT id, name FROM construction_macro_stages WHERE tenant_id = ? AND is_active = ? "
                                  "ORDER BY \"order\", name",
                                  {tenant, true})) {
        std::string name = m["name"].text_or("");
        out.push_back({{"id", m["id"].int_or(0)}, {"name", name}, {"abbr", macro_abbreviation(name)}});
    }
    return out;
}

// The mean is taken over raw percents and rounded once. Tasks at 75 and 125 give 100, so a task
// beyond its plan can offset an unfinished one.
Json progress_by_substage(db::Session& db, TenantId tenant, int64_t macro_id) {
    Json grouped = Json::array();
    for (const auto& sub : macro_figures(db, tenant, macro_id))
        grouped.push_back({{"label", sub.name}, {"progress_percent", round2(mean(sub.percents))}});
    return chart_answer(db, tenant, macro_id, std::move(grouped));
}

// Costs are added unrounded and rounded only here, so rounding errors do not build up over many
// tasks.
Json planned_cost_by_substage(db::Session& db, TenantId tenant, int64_t macro_id) {
    Json grouped = Json::array();
    for (const auto& sub : macro_figures(db, tenant, macro_id))
        grouped.push_back({{"label", sub.name}, {"planned_cost", round2(sub.planned_cost)}});
    return chart_answer(db, tenant, macro_id, std::move(grouped));
}

}  // namespace zorv::construction
