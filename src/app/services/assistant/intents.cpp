/*
 * Classifies a question by looking for keyword fragments in its lower-cased text, walking a static
 * table from top to bottom and stopping at the first hit.
 */
#include "app/services/assistant/intents.hpp"

#include <vector>

#include "app/utils/text.hpp"

namespace zorv::assistant {

namespace {

struct Intent {
    const char* name;
    // Matched as substrings, so they must be lower case and may be stems: "disponib" finds
    // "disponibilidade". Accented and plain spellings are separate entries because the search
    // compares bytes.
    std::vector<const char*> keywords;
};

// Row order is priority, so moving a row changes the answer for questions that match several.
// "Qual o custo do diesel?" is "costs", since that row comes before "fuel".
const std::vector<Intent>& intents() {
    static const std::vector<Intent> list = {
        {"availability", {"disponib", "parada", "uptime", "downtime"}},
        {"utilization", {"utiliza", "ocup", "uso"}},
        {"mttr", {"mttr"}},
        {"mtbf", {"mtbf"}},
        {"costs", {"custo", "gasto", "despesa"}},
        {"backlog", {"backlog", "penden", "abertas"}},
        {"fuel", {"combust", "diesel", "abastec"}},
        {"quota", {"franquia", "quota", "exced"}},
        {"equipment_count",
         {"quantos equip", "qtd equip", "equipamentos cadastrados", "total de equip", "número de equip",
          "numero de equip"}},
        {"troubleshoot",
         {"perda de potência", "perca de potência", "perda de potencia", "perca de potencia", "sem potência",
          "sem potencia", "fraca", "não sobe", "nao sobe", "falha", "problema", "defeito", "sintoma", "causas",
          "diagnóst", "diagnost", "não liga", "nao liga", "apaga", "engasga", "trava", "rateando", "superaquec",
          "esquentando", "guindaste", "grua", "escavadeira", "pá carregadeira", "retroescavadeira", "hidráulic",
          "hidraulic"}},
        {"parts_lookup",
         {"retrovisor", "espelho", "referência", "referencia", "peça", "peca", "part number", "código", "codigo",
          "320d", "escavadeira", "caterpillar", "cat 320"}},
        {"fluid_spec", {"óleo", "oleo", "viscos", "15w30", "15w-30", "sae 15w", "sae j300"}},
    };
    return list;
}

}  // namespace

// The position of a word in the question does not matter, only the row that holds its keyword.
std::string detect_intent_pt(std::string_view question) {
    std::string q = text::lower(question);
    for (const auto& intent : intents())
        for (const char* k : intent.keywords)
            if (q.find(k) != std::string::npos) return intent.name;
    return "overview";
}

}  // namespace zorv::assistant
