/*
 * Answers a maintenance chat question from the registry's own indicators, with web searches for
 * some topics. maintenance_ai_chat takes the last user message, detects one intent, resolves the
 * period from the filters and builds an Answer; the table in blocks() then picks the Answer
 * methods that run for that intent. Those methods share the Answer's lines and sources and append
 * to them in table order. The lines are joined into a reply, which a language model may reword
 * when a provider is configured.
 */
#include "app/services/assistant/assistant.hpp"

#include <date/date.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "app/services/assistant/causes.hpp"
#include "app/services/assistant/intents.hpp"
#include "app/services/assistant/periods.hpp"
#include "app/services/indicators/maintenance.hpp"
#include "app/settings.hpp"
#include "app/utils/text.hpp"
#include "app/utils/time.hpp"

namespace zorv::assistant {

namespace ind = indicators;

// Goes with the text built by context_text, which carries the question, period, data and sources.
// The model is told to keep to that context, so a fact missing there should not be expected in its
// reply.
const char* const kSystemPrompt =
    "Você é um copiloto de manutenção industrial. Responda em português do Brasil. Use somente os dados fornecidos "
    "no contexto do sistema e não invente valores. Se não houver dados, diga objetivamente que não há dados no "
    "período. Seja direto e claro.";

namespace {

const char* kNone = "—";
// The maker's public parts catalogue, suggested when the search finds nothing.
const char* kPartsCatalogue = "https://parts.cat.com";

// Two decimals with rounding, so 78.256 gives "78.26". snprintf cuts an extremely large number to
// the buffer instead of writing past it.
std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// An absent or null figure counts as 0, but one of another type throws. format_top catches that
// and gives an empty list; the blocks that call this directly let it travel up and end the whole
// answer.
double number_at(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return 0.0;
    if (!it->is_number()) throw std::runtime_error("not a number");
    return it->get<double>();
}

std::string or_none(const std::string& s) { return s.empty() ? kNone : s; }

struct Today {
    int64_t year;
    int64_t month;
};

// Uses local time, so the default month and year change at local midnight and not at UTC midnight.
Today today() {
    date::year_month_day d{date::floor<date::days>(local_now())};
    return {int(d.year()), unsigned(d.month())};
}

// One question being answered: the lines and sources the blocks add.
struct Answer {
    // These references are borrowed from the arguments of maintenance_ai_chat, so an Answer must
    // not outlive that call. The struct is filled by position there, and reordering the fields
    // means changing that initialiser as well.
    db::Session& db;
    TenantId tenant;
    const Json& filters;
    const ChatSettings& settings;
    std::string question;  // trimmed
    ind::Period period;
    std::vector<std::string> lines;
    std::vector<std::string> sources;

    // Adds one line with one source. The web blocks push to the two lists separately, so lines[i]
    // and sources[i] do not pair up in general.
    void add(std::string line, std::string source) {
        lines.push_back(std::move(line));
        sources.push_back(std::move(source));
    }

    // The list here runs from the lowest figure up (the false argument), since the weak categories
    // are the ones of interest. The other format_top calls ask for the highest.
    void availability() {
        Json a = ind::availability(db, tenant, period, "category");
        add("Disponibilidade média: " + fixed2(number_at(a, "overall")) + "%. Categorias com menor disponibilidade: " +
                or_none(format_top(a["grouped"], "availability_percent", 3, "%", false)) + ".",
            "/api/reports/availability?group_by=category");
    }

    // Works from the year and week filters instead of the resolved period, which is not passed on
    // here.
    void utilization() {
        Json u = ind::utilization(db, tenant, filter_year(filters), std::nullopt, filter_text(filters, "week"), "category");
        add("Utilização média: " + fixed2(number_at(u, "overall")) + "%. Maiores utilizações por categoria: " +
                or_none(format_top(u["grouped"], "utilization_percent", 3, "%", true)) + ".",
            "/api/reports/utilization?group_by=category");
    }

    void mttr() {
        Json m = ind::mttr_grouped(db, tenant, period, "category");
        add("MTTR médio: " + fixed2(number_at(m, "overall")) + " h. Maiores MTTR por categoria: " +
                or_none(format_top(m["grouped"], "mttr_hours", 3, "h", true)) + ".",
            "/api/reports/kpis/mttr-grouped?group_by=category");
    }

    void mtbf() {
        Json m = ind::mtbf_grouped(db, tenant, period, "category");
        add("MTBF médio: " + fixed2(number_at(m, "overall")) + " h. Maiores MTBF por categoria: " +
                or_none(format_top(m["grouped"], "mtbf_hours", 3, "h", true)) + ".",
            "/api/reports/kpis/mtbf-grouped?group_by=category");
    }

    void costs() {
        Json rows = ind::maintenance_costs(db, tenant, period, "equipment");
        // Pointers are sorted so the JSON rows are not copied; `rows` must stay alive and
        // unchanged until the list is written. The stable sort keeps rows of equal cost in the
        // order the indicator gave them.
        std::vector<const Json*> sorted;
        if (rows.is_array())
            for (const Json& r : rows) sorted.push_back(&r);
        std::stable_sort(sorted.begin(), sorted.end(), [](const Json* a, const Json* b) {
            return number_at(*a, "total_cost") > number_at(*b, "total_cost");
        });
        std::string list;
        for (size_t i = 0; i < sorted.size() && i < 3; ++i) {
            if (!list.empty()) list += ", ";
            list += sorted[i]->value("equipment", "") + " (R$ " + thousands_2(number_at(*sorted[i], "total_cost")) + ")";
        }
        add("Custos por equipamento (top 3): " + or_none(list) + ".", "/api/reports/maintenance-costs?group_by=equipment");
    }

    void backlog() {
        // A backlog is asked for by year, and the current year stands in when the filters name
        // none.
        int64_t year = filter_year(filters).value_or(today().year);
        Json b = ind::backlog(db, tenant, year);
        // dump() writes the JSON value as it is, so a whole number shows without decimals.
        add("Backlog atual (OS abertas): " + b["current_backlog"].dump() + ".", "/api/reports/backlog");
    }

    void fuel() {
        Json f = ind::fuel_consumption(db, tenant, period, "category");
        std::vector<const Json*> sorted;
        // A null "grouped" loops zero times, and the list then becomes the dash from or_none.
        for (const Json& r : f["grouped"]) sorted.push_back(&r);
        std::stable_sort(sorted.begin(), sorted.end(), [](const Json* a, const Json* b) {
            return number_at(*a, "avg_consumption") > number_at(*b, "avg_consumption");
        });
        std::string list;
        for (size_t i = 0; i < sorted.size() && i < 3; ++i) {
            if (!list.empty()) list += ", ";
            list += sorted[i]->value("label", "") + " (" + format_number(number_at(*sorted[i], "avg_consumption")) +
                    " L/evento)";
        }
        add("Consumo médio de combustível (top categorias): " + or_none(list) + ".",
            "/api/reports/fuel-consumption?group_by=category");
    }

    void quota() {
        Today now = today();
        auto year = filter_integer(filters, "year");
        auto month = filter_integer(filters, "month");
        // A filter that was sent but cannot be read as an integer spoils the pair: year 2024 with
        // month "abc" reports the current year and month, not 2024 with the current month.
        bool unreadable = (!filter_absent(filters, "year") && !year) || (!filter_absent(filters, "month") && !month);
        int64_t y = now.year, m = now.month;
        if (!unreadable) {
            // Zero counts as not given, for each of the two on its own. Year 2024 with month 0
            // keeps 2024 and takes the current month.
            if (year && *year != 0) y = *year;
            if (month && *month != 0) m = *month;
        }
        // A year or month that makes no date counts as not given at all.
        if (y < 1000 || y > 9999 || m < 1 || m > 12) y = now.year, m = now.month;
        std::optional<std::string> category = filter_text(filters, "category");
        Json q = ind::exceeded_quota(db, tenant, y, m, category);
        char mm[8];
        // Pads the month so that March reads "2026-03". The range check above keeps m between 1
        // and 12, which fits the buffer.
        std::snprintf(mm, sizeof mm, "%02d", int(m));
        add("Equipamentos que excederam a franquia em " + std::to_string(y) + "-" + mm + ": " +
                std::to_string(q["list"].size()) + ".",
            "/api/reports/exceeded-quota");
    }

    void equipment_count() {
        int64_t n = 0;
        // A failing query is answered as zero, so the chat still gets a reply.
        try {
            n = db.query("SELECT COUNT(*) FROM equipments WHERE tenant_id = ?", {tenant}).front().at(0).int_or(0);
        } catch (const std::exception&) {
            n = 0;
        }
        add("Há " + std::to_string(n) + " equipamentos cadastrados no sistema.", "/api/maintenance/equipment/list");
    }

    // Numbering follows the caller's i, which starts at 1. The last argument is the word shown
    // when a result has no title.
    static std::string result_line(size_t i, const SearchResult& r, const char* untitled) {
        return std::to_string(i) + ". " + (r.title.empty() ? std::string(untitled) : r.title) + " — " + r.url;
    }

    void parts_lookup() {
        auto results = search_web_duckduckgo(settings.sources, question, 3);
        // With nothing found, the block adds two lines of advice and no source, so the source list
        // stays empty.
        if (results.empty()) {
            lines.push_back("Não encontrei um part number confiável em fontes públicas.");
            lines.push_back(std::string("Sugestão: busque no ") + kPartsCatalogue + " ou informe o serial/prefixo exato.");
            return;
        }
        lines.push_back(
            "Não tenho acesso ao catálogo oficial. Consultei fontes públicas na web; valide no fornecedor/SIS:");
        for (size_t i = 0; i < results.size(); ++i) {
            lines.push_back(result_line(i + 1, results[i], "Fonte"));
            sources.push_back(results[i].url);
        }
    }

    // The figures are fixed text and depend on neither the question nor the period. The search
    // adds links alone, and without results the "Fontes:" heading is left out too.
    void fluid_spec() {
        lines.push_back("Óleo 15W-30 (SAE J300):");
        lines.push_back("• '15W' — baixa temperatura: CCS ≤ 7000 mPa·s a −20°C; MRV ≤ 60.000 mPa·s a −25°C.");
        lines.push_back("• '30' — alta temperatura: viscosidade cinemática a 100°C entre 9,3 e <12,5 cSt; HTHS ≥ 2,9 mPa·s.");
        lines.push_back("Observação: consulte a ficha técnica (TDS) do fabricante para valores exatos.");
        auto results = search_web_duckduckgo(settings.sources, "SAE J300 15W-30 viscosidade tabela", 2);
        if (results.empty()) return;
        lines.push_back("Fontes:");
        for (size_t i = 0; i < results.size(); ++i) {
            lines.push_back(result_line(i + 1, results[i], "Referência"));
            sources.push_back(results[i].url);
        }
    }

    void troubleshoot() {
        auto results = search_web_duckduckgo(settings.sources, question.empty() ? "perda de potência causas" : question, 3);
        // The URLs have to be stored before extract_specifics_from_urls runs, because it is handed
        // `sources`. No other block shares this intent, so the list holds just the links of this
        // search.
        for (const auto& r : results) sources.push_back(r.url);
        std::string type = equipment_type(question);
        auto category = filter_text(filters, "category");
        // An empty category is treated as none, so the ranking is not narrowed to a blank name and
        // the heading says "geral".
        if (category && category->empty()) category.reset();
        // Two inputs meet here: the equipment type read from the question and the ranking drawn
        // from the tenant's own data. order_causes merges them into the causes listed below.
        auto kept = order_causes(type, rank_causes_by_internal_data(db, tenant, category, 365), 6);
        lines.push_back("Diagnóstico por tipo (" + type + ") e dados internos (" + category.value_or("geral") + "):");
        for (const auto& key : kept) lines.push_back("• " + causes_text(key));
        lines.push_back("Checklist (seguir manual OEM e segurança):");
        lines.push_back("1) Ler códigos no painel/ECU; 2) Conferir filtros (ar/comb.) e restrições;");
        lines.push_back("3) Medir pressão/vazão de combustível; 4) Inspecionar mangueiras de turbo/intercooler;");
        lines.push_back("5) Verificar DPF/EGR e temperatura; 6) Medir pressões/vazões hidráulicas;");
        lines.push_back("7) Checar viscosidade/contaminação do óleo hidráulico; 8) Avaliar patinação PTO/embreagem;");
        lines.push_back("9) Testar sensores críticos e chicotes.");
        auto specifics = extract_specifics_from_urls(settings.sources, sources, 3);
        // The heading below is written just when there is something to put under it.
        if (specifics.empty()) return;
        lines.push_back("Pontos específicos encontrados:");
        for (const auto& s : specifics) lines.push_back("- " + text::prefix(s, 240));
    }
};

// Ties intent names to the Answer method they trigger. The names are compared as exact text with
// the result of detect_intent_pt, so a misspelt one simply leaves its block unused.
struct Block {
    std::vector<const char*> intents;
    void (Answer::*run)();
};

// The order of this list is the order of the lines in the reply. A new topic needs an Answer
// method, an entry here and an intent name that detect_intent_pt returns. The list is built on
// first use and kept.
const std::vector<Block>& blocks() {
    // The first seven make the overview.
    static const std::vector<Block> list = {
        {{"availability", "overview"}, &Answer::availability},
        {{"utilization", "overview"}, &Answer::utilization},
        {{"mttr", "overview"}, &Answer::mttr},
        {{"mtbf", "overview"}, &Answer::mtbf},
        {{"costs", "overview"}, &Answer::costs},
        {{"backlog", "overview"}, &Answer::backlog},
        {{"fuel", "overview"}, &Answer::fuel},
        {{"quota"}, &Answer::quota},
        {{"equipment_count"}, &Answer::equipment_count},
        {{"parts_lookup"}, &Answer::parts_lookup},
        {{"fluid_spec"}, &Answer::fluid_spec},
        {{"troubleshoot"}, &Answer::troubleshoot},
    };
    return list;
}

}  // namespace

// Searches from the newest message back, so earlier questions have no effect on the answer. The
// role is matched in any letter case, and a chat without a user message gives an empty question.
std::string last_question(const std::vector<schemas::AIChatMessage>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (text::lower(it->role) == "user") return it->content;
    return "";
}

// Sorts the rows by the figure under `key` and writes the first n as text. A 91.5, B 78.25 and C
// 88 with suffix "%" and highest false give "B (78.25%), C (88.00%), A (91.50%)". Anything of the
// wrong shape gives an empty string for the whole list, which or_none turns into a dash.
std::string format_top(const Json& rows, const std::string& key, size_t n, const std::string& suffix, bool highest) {
    try {
        if (!rows.is_array()) return "";
        struct Item {
            std::string label;
            double value;
        };
        std::vector<Item> items;
        for (const Json& r : rows) {
            if (!r.is_object()) return "";
            auto label = r.find("label");
            // A row without a text label keeps its place under an empty name. One without a figure
            // is ranked as 0.
            items.push_back({label != r.end() && label->is_string() ? label->get<std::string>() : "",
                             number_at(r, key.c_str())});
        }
        std::stable_sort(items.begin(), items.end(), [highest](const Item& a, const Item& b) {
            return highest ? a.value > b.value : a.value < b.value;
        });
        std::string out;
        for (size_t i = 0; i < items.size() && i < n; ++i) {
            if (!out.empty()) out += ", ";
            out += items[i].label + " (" + fixed2(items[i].value) + suffix + ")";
        }
        return out;
    } catch (const std::exception&) {
        return "";
    }
}

// Groups the whole part in threes with commas and keeps a decimal point: 1234567.891 is first
// rounded to "1234567.89" and becomes "1,234,567.89".
std::string thousands_2(double value) {
    std::string digits = fixed2(std::fabs(value));
    // The sign is decided after rounding, so -0.004 gives "0.00" and not "-0.00".
    bool negative = std::signbit(value) && digits != "0.00";
    size_t point = digits.find('.');
    std::string whole = digits.substr(0, point), out;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three. For the seven
        // digits of 1234567 that is before index 1 (six left) and index 4 (three left).
        if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
        out += whole[i];
    }
    return (negative ? "-" : "") + out + digits.substr(point);
}

// Builds the user message for the language model: the question, the period, one "- " item for each
// non-empty line and then the sources. Empty lines are skipped and leave no gap, and a dash stands
// for an empty source list.
std::string context_text(const std::string& question, const std::string& period_text,
                         const std::vector<std::string>& lines, const std::vector<std::string>& sources) {
    std::string out = "Pergunta: " + question + "\n" + period_text + "\nDados:\n";
    bool first = true;
    for (const auto& l : lines) {
        if (l.empty()) continue;
        if (!first) out += "\n";
        out += "- " + l;
        first = false;
    }
    out += "\nFontes: ";
    if (sources.empty()) {
        out += kNone;
    } else {
        for (size_t i = 0; i < sources.size(); ++i) out += (i ? ", " : "") + sources[i];
    }
    return out;
}

Json maintenance_ai_chat(db::Session& db, TenantId tenant, const schemas::AIChatRequest& request,
                         const ChatSettings& settings) {
    std::string question = last_question(request.messages);
    // Detection sees the message as sent, while the Answer gets a trimmed copy for searches and
    // for the model.
    std::string intent = detect_intent_pt(question);
    ResolvedPeriod resolved = resolve_period_from_filters(request.filters);

    Answer a{db, tenant, request.filters, settings, text::trim(question),
             ind::read_period(resolved.start, resolved.end), {}, {}};
    // An intent found in no block runs nothing. The lines then stay empty and the reply carries
    // the period alone.
    for (const auto& b : blocks())
        if (std::find_if(b.intents.begin(), b.intents.end(), [&](const char* i) { return intent == i; }) != b.intents.end())
            (a.*b.run)();

    std::string summary;
    for (const auto& l : a.lines) {
        if (l.empty()) continue;
        if (!summary.empty()) summary += ' ';
        summary += l;
    }
    std::string period_text = "Período: " + resolved.label;
    std::string reply = summary + " " + period_text + ".";

    // The reply built above is complete without a provider. A model that returns nothing, or just
    // blanks, leaves it in place.
    if (!env("AI_PROVIDER").empty()) {
        auto generated = llm::llm_generate(
            {{"user", context_text(a.question, period_text, a.lines, a.sources)}}, kSystemPrompt, settings.model);
        std::string text = generated ? text::trim(*generated) : "";
        if (!text.empty()) {
            reply = text;
            // The model may drop the period while rewording, so it is added back unless the label
            // already appears word for word.
            if (reply.find(resolved.label) == std::string::npos) reply += " " + period_text + ".";
        }
    }
    // Intent, period and sources come from the steps above and not from the model, so they hold
    // whichever reply was chosen.
    return {{"reply", reply}, {"intent", intent}, {"period", resolved.label}, {"sources", a.sources}};
}

}  // namespace zorv::assistant
