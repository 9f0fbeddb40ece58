/*
 * Ranks nine likely causes of a fault by combining a fixed checking order with evidence from
 * closed work orders. equipment_type takes a machine type from the question,
 * rank_causes_by_internal_data fetches work order texts and has score_texts count keyword hits,
 * and order_causes sorts the type's base order by those scores. The keys of the cause table tie
 * scores, base orders and displayed texts together. The static tables are built on first use and
 * only read afterwards.
 */
#include "app/services/assistant/causes.hpp"

#include <algorithm>
#include <chrono>
#include <map>

#include "app/utils/text.hpp"
#include "app/utils/time.hpp"

namespace zorv::assistant {

namespace {

struct Cause {
    std::string key;
    std::string text;
    // Lower-case fragments, because they are searched inside lower-cased text: "admiss" matches
    // both "admissão" and "admissões".
    std::vector<std::string> keywords;
};

// The row order breaks ties in score_texts. A key added here must also go into each list of
// base_order, or order_causes will never return it.
const std::vector<Cause>& causes() {
    static const std::vector<Cause> list = {
        {"admissao", "Admissão: filtro de ar saturado, obstruções, entrada falsa de ar.",
         {"filtro de ar", "admiss", "entrada de ar", "restrição ar"}},
        {"combustivel", "Combustível: filtro entupido, baixa pressão, ar no sistema, diesel contaminado.",
         {"filtro de combustível", "baixa pressão", "ar no sistema", "diesel contamin"}},
        {"turbo_pressurizacao",
         "Turbo/pressurização: vazamentos em mangueiras, intercooler furado, wastegate travada, turbo desgastado.",
         {"mangueira", "intercooler", "vazamento", "wastegate", "turbo"}},
        {"injecao_combustao", "Injeção/combustão: bicos irregulares, bomba desgastada, baixa compressão.",
         {"bico", "bomba", "injeç", "compressão", "combustão"}},
        {"pos_tratamento", "Pós-tratamento/derate: DPF/EGR obstruídos, falhas de regeneração, limites de ECU.",
         {"dpf", "egr", "regener", "derate"}},
        {"hidraulico",
         "Hidráulico sobrecarregando motor: válvula de alívio fora de ajuste, bomba desgastada, cavitação, vazamento "
         "interno.",
         {"válvula", "bomba", "cavitação", "vazamento interno", "pressão hidráulica"}},
        {"transmissao_pto", "Transmissão/PTO: patinação de embreagem, conversor de torque, atrito anormal.",
         {"embreagem", "pto", "conversor", "patinação", "atrito"}},
        {"eletrica_sensores", "Elétrica/sensores: MAP/MAF, pressão combustível/óleo, temperatura, chicotes/intermitências.",
         {"sensor", "map", "maf", "temperatura", "pressão", "chicote"}},
        {"superaquecimento", "Superaquecimento: arrefecimento, radiador, ventoinha, termostato, bomba d’água.",
         {"superaquec", "alta temperatura", "arrefecimento", "radiador", "ventoinha"}},
    };
    return list;
}

}  // namespace

const std::vector<std::string>& cause_keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const auto& c : causes()) k.push_back(c.key);
        return k;
    }();
    return keys;
}

// An unknown key gives a static empty string, so the returned reference stays valid after the call
// either way.
const std::string& causes_text(const std::string& key) {
    for (const auto& c : causes())
        if (c.key == key) return c.text;
    static const std::string none;
    return none;
}

// Each list holds all nine keys, so a high score can lift even the cause that a machine type
// checks last. "diesel", "geral" and any unknown type share the engine order.
const std::vector<std::string>& base_order(const std::string& type) {
    static const std::vector<std::string> hydraulic = {"hidraulico",        "combustivel",     "injecao_combustao",
                                                       "turbo_pressurizacao", "eletrica_sensores", "transmissao_pto",
                                                       "pos_tratamento",    "admissao",        "superaquecimento"};
    static const std::vector<std::string> electric = {"eletrica_sensores", "combustivel",    "injecao_combustao",
                                                      "admissao",          "turbo_pressurizacao", "pos_tratamento",
                                                      "superaquecimento",  "hidraulico",     "transmissao_pto"};
    static const std::vector<std::string> engine = {"combustivel",      "injecao_combustao", "turbo_pressurizacao",
                                                    "admissao",         "pos_tratamento",    "eletrica_sensores",
                                                    "superaquecimento", "hidraulico",        "transmissao_pto"};
    if (type == "hidraulico") return hydraulic;
    if (type == "eletrico") return electric;
    return engine;
}

// The first match wins, so "motor hidráulico" gives "hidraulico" although "motor" alone gives
// "diesel".
std::string equipment_type(std::string_view question) {
    std::string q = text::lower(question);
    auto has = [&](const char* k) { return q.find(k) != std::string::npos; };
    if (has("hidrául") || has("hidraulic")) return "hidraulico";
    if (has("elétric") || has("eletric")) return "eletrico";
    if (has("diesel") || has("motor")) return "diesel";
    return "geral";
}

std::vector<CauseScore> score_texts(const std::vector<std::string>& work_order_texts) {
    std::vector<CauseScore> scores;
    // Starting each cause at 0 keeps those without a hit in the result, and keeps scores[i]
    // aligned with causes()[i] until the sort below.
    for (const auto& c : causes()) scores.push_back({c.key, 0});
    for (const auto& raw : work_order_texts) {
        std::string t = text::lower(raw);
        for (size_t i = 0; i < causes().size(); ++i) {
            const auto& kw = causes()[i].keywords;
            // A text gives a cause at most one point however many of its keywords occur, but it
            // may score several causes: "Bomba com vazamento" adds one each to
            // turbo_pressurizacao, injecao_combustao and hidraulico.
            if (std::any_of(kw.begin(), kw.end(), [&](const std::string& k) { return t.find(k) != std::string::npos; }))
                ++scores[i].score;
        }
    }
    std::stable_sort(scores.begin(), scores.end(), [](const CauseScore& a, const CauseScore& b) { return a.score > b.score; });
    return scores;
}

std::vector<CauseScore> rank_causes_by_internal_data(db::Session& db, TenantId tenant,
                                                     const std::optional<std::string>& category, int days) {
    std::vector<std::string> texts;
    try {
        DateTime since = local_now() - std::chrono::hours(24 * days);
        std::string sql =
            "SELECT w.title, w.description FROM work_orders w JOIN equipments e ON e.id = w.equipment_id"
            " WHERE w.tenant_id = ? AND e.tenant_id = ? AND w.status = 'Fechada' AND w.completed_at >= ?";
        // Values are bound in the order of the question marks, so the category has to be pushed
        // last, and LIMIT is appended only after that optional condition. The tenant is bound
        // twice because both joined tables are restricted to it.
        db::Params params{tenant, tenant, since};
        if (category) {
            sql += " AND e.category = ?";
            params.push_back(*category);
        }
        sql += " LIMIT 500";
        db.each(sql, params, [&](const db::Row& r) { texts.push_back(r.at(0).text_or() + " " + r.at(1).text_or()); });
    } catch (const std::exception&) {
        // Rows read before the failure are dropped as well, so a partial history never shifts the
        // order.
        texts.clear();  // no history to learn from: the base order stands
    }
    return score_texts(texts);
}

std::vector<std::string> order_causes(const std::string& type, const std::vector<CauseScore>& scores, size_t n) {
    std::map<std::string, int> score_of;
    for (const auto& s : scores) score_of[s.key] = s.score;
    std::vector<std::string> order = base_order(type);
    // A key without a score reads as 0 through operator[]. For "eletrico" with hidraulico at 3,
    // combustivel at 1 and the rest at 0, the result starts hidraulico, combustivel,
    // eletrica_sensores, injecao_combustao.
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& a, const std::string& b) { return score_of[a] > score_of[b]; });
    // The cut comes after the sort, so a well-scored cause from the end of the base order can
    // still make the first n.
    if (order.size() > n) order.resize(n);
    return order;
}

}  // namespace zorv::assistant
