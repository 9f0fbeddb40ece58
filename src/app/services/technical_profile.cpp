/*
 * Builds a reference document for one equipment and keeps it as JSON text in
 * equipment_technical_profiles. Only the summary comes from the equipment row; the components,
 * maintenance kinds and critical points are the same fixed Portuguese text for every equipment.
 * Rebuilding runs build, then save, and the save inserts or updates depending on whether a row
 * already exists. Reading parses the stored text and never builds a profile, so later edits to the
 * equipment show up only after a rebuild.
 */
#include "app/services/technical_profile.hpp"

#include "app/models/maintenance.hpp"

namespace zorv::technical_profile {

namespace {

// Null and empty text both become "N/D", so the summary always holds a displayable string for
// these fields.
Json text_or_nd(const db::Value& v) {
    auto s = v.as_text();
    if (!s || s->empty()) return "N/D";
    return *s;
}

// The keys are English identifiers while the items are display text. The leading space of each
// item is part of the stored data.
Json components() {
    Json c = Json::object();
    c["electrical"] = {" chicote principal e derivações", " sensores e atuadores", " alternador e motor de partida",
                       " painel de controle e fusíveis"};
    c["hydraulic"] = {" bomba hidráulica", " válvulas direcional e de alívio", " mangueiras e conexões",
                      " cilindros (braço/lança/caçamba onde aplicável)"};
    c["powertrain"] = {" motor (combustão ou elétrico)", " transmissão e diferenciais", " sistema de arrefecimento",
                       " filtro de combustível e linha de alimentação"};
    c["structural"] = {" chassi e subconjuntos", " esteiras/rodas e rolamentos", " pinos e buchas",
                       " caçamba/implementos e fixações"};
    return c;
}

// The three kinds do not share one shape: only preventive has "frequency", only predictive has
// "benefit" and only corrective has "drawback". A reader must not expect those keys in all of
// them.
Json maintenance_kinds() {
    Json preventive = Json::object();
    preventive["objective"] = "evitar falhas antes que ocorram";
    preventive["common_actions"] = {"troca programada de filtros e óleos", "lubrificação de componentes",
                                    "verificação de mangueiras, conexões e cilindros hidráulicos",
                                    "inspeção de esteiras/rodas, caçamba e estrutura"};
    Json frequency = Json::object();
    frequency["by_hours"] = {"250h", "500h"};
    frequency["by_calendar"] = {"mensal", "trimestral"};
    preventive["frequency"] = frequency;

    Json predictive = Json::object();
    predictive["objective"] = "monitorar desgaste e antecipar falhas com base em dados";
    predictive["common_actions"] = {"análise de vibração", "termografia em componentes",
                                    "monitoramento de pressão e vazão hidráulica", "telemetria para detectar anomalias"};
    predictive["benefit"] = "reduz paradas inesperadas e otimiza manutenção";

    Json corrective = Json::object();
    corrective["objective"] = "reparar falhas que já ocorreram";
    corrective["common_actions"] = {"substituição de peças danificadas", "reparos em sistemas hidráulicos ou elétricos",
                                    "soldagem de componentes estruturais"};
    corrective["drawback"] = "mais cara e com maior tempo de inatividade";

    Json m = Json::object();
    m["preventive"] = preventive;
    m["predictive"] = predictive;
    m["corrective"] = corrective;
    return m;
}

}  // namespace

Json build_technical_profile_for_equipment(const db::Row& equipment) {
    Json summary = Json::object();
    std::string name = equipment["name"].text_or();
    // An equipment without a name is shown under its prefix, so a row with an empty name and
    // prefix "EX-01" gets "EX-01" in both fields.
    summary["name"] = name.empty() ? equipment["prefix"].text_or() : name;
    // Passed through as stored, without the "N/D" replacement the fields below get.
    summary["prefix"] = equipment["prefix"].to_json();
    summary["model"] = text_or_nd(equipment["model"]);
    summary["manufacturer"] = text_or_nd(equipment["manufacturer"]);
    auto year = equipment["year"].as_int();
    // The type varies: a known year is a number such as 2015, an unknown one is the string "N/D".
    summary["year"] = year ? Json(*year) : Json("N/D");
    summary["category"] = text_or_nd(equipment["category"]);

    Json profile = Json::object();
    profile["summary"] = summary;
    profile["components"] = components();
    profile["maintenance"] = maintenance_kinds();
    profile["critical_points"] = {"sistema hidráulico: bombas, válvulas, mangueiras e cilindros",
                                  "motor e transmissão: inspeção para evitar superaquecimento e perda de potência",
                                  "sistema elétrico: sensores, chicotes e painel de controle",
                                  "componentes estruturais: braço, lança e caçamba sob desgaste mecânico"};
    return profile;
}

// Returns nothing both when no row exists and when its profile_data is null. The lookup uses the
// equipment id alone, so the caller must already have resolved that id within the right tenant.
std::optional<Json> stored_technical_profile(db::Session& db, int64_t equipment_id) {
    auto r = db.query("SELECT profile_data FROM equipment_technical_profiles WHERE equipment_id = ?", {equipment_id});
    if (r.rows.empty()) return std::nullopt;
    auto text = r.rows[0]["profile_data"].as_text();
    if (!text) return std::nullopt;
    return parse_json(*text);
}

void save_technical_profile(db::Session& db, int64_t equipment_id, const Json& profile) {
    // The existing row's id decides between insert and update, which keeps one profile per
    // equipment across repeated rebuilds.
    auto r = db.query("SELECT id FROM equipment_technical_profiles WHERE equipment_id = ?", {equipment_id});
    if (r.rows.empty()) {
        db.insert(models::equipment_technical_profiles, {{"equipment_id", equipment_id}, {"profile_data", dump_json(profile)}});
    } else {
        // The whole document is replaced, not merged, so keys missing from the new profile
        // disappear. Only this branch sets updated_at explicitly.
        db.update(models::equipment_technical_profiles, r.rows[0]["id"].int_or(0),
                  {{"profile_data", dump_json(profile)}, {"updated_at", local_now()}});
    }
    // Commits the session, including work the caller had pending on it, so call this only when
    // that work may become permanent.
    db.commit();
}

// The row must carry "id" besides the summary fields, since the id selects the stored profile. The
// answer is the document built in memory, not one read back from the table.
Json rebuild_technical_profile(db::Session& db, const db::Row& equipment) {
    Json profile = build_technical_profile_for_equipment(equipment);
    save_technical_profile(db, equipment["id"].int_or(0), profile);
    return profile;
}

}  // namespace zorv::technical_profile
