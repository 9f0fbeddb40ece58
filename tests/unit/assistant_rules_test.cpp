// The maintenance assistant's pure rules: what a question is about, the period of the
// page's filters, the lines it writes, what it reads from search answers and pages, and
// the addresses page reads may reach.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "app/services/assistant/assistant.hpp"
#include "app/services/assistant/causes.hpp"
#include "app/services/assistant/intents.hpp"
#include "app/services/assistant/periods.hpp"
#include "app/services/assistant/sources.hpp"
#include "app/services/http_client.hpp"

namespace zorv::assistant {
namespace {

// Matching ignores case even for accented letters: "Motor NÃO LIGA" and "Código da PEÇA" must both
// be recognised. A question can hold words of several intents, so moving or adding an entry in the
// intent table can change the answers here. An empty question gets "overview".
TEST(AssistantIntent, FirstMatchingIntentInTableOrder) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "overview"},
        {"Como está a frota?", "overview"},
        {"Qual a disponibilidade?", "availability"},
        {"Quanto tempo de DOWNTIME tivemos?", "availability"},
        {"Como está o uso da frota?", "utilization"},
        {"Qual o MTTR deste mês?", "mttr"},
        {"e o mtbf?", "mtbf"},
        {"Quais os maiores GASTOS?", "costs"},
        {"Quantas OS abertas?", "backlog"},
        {"Consumo de diesel", "fuel"},
        {"Quem excedeu a franquia?", "quota"},
        {"Quantos equipamentos tenho?", "equipment_count"},
        {"Número de equipamentos", "equipment_count"},
        {"A escavadeira tem perda de potência no hidráulico", "troubleshoot"},
        {"Motor NÃO LIGA", "troubleshoot"},
        // "escavadeira" is a fault word before it is a part word.
        {"Retrovisor da escavadeira 320D", "troubleshoot"},
        {"Part number do retrovisor", "parts_lookup"},
        {"Código da PEÇA", "parts_lookup"},
        {"Qual a viscosidade do óleo 15W-30?", "fluid_spec"},
        // The order decides: diesel is fuel even in a fault question.
        {"Falha no motor diesel", "fuel"},
        // "uso" inside another word still counts (substring rule).
        {"Qual o parafuso certo?", "utilization"},
    };
    // The question is streamed into the message because a failure inside the loop would otherwise
    // not say which row broke; EXPECT lets the remaining rows run.
    for (const auto& [q, want] : cases) EXPECT_EQ(detect_intent_pt(q), want) << q;
}

// Filters arrive as loose JSON, so numbers, numeric text, blanks and nulls can stand in the same
// field. When no period can be made, both bounds stay empty and only the label speaks of 30 days.
TEST(AssistantPeriod, FiltersToBoundsAndLabel) {
    struct Case {
        Json filters;
        std::optional<std::string> start, end;
        std::string label;
    };
    // The end bound is the last second of the last day, so month lengths matter: February ends on
    // the 28th in 2025 and on the 29th in 2024. A month of 0, "" or null counts as not given and
    // yields the whole year, while 13 or "fev" is an error that discards the year too. A month
    // without a year is not enough. Years 1000 and 9999 are accepted; 999 and 99999 are not. The
    // huge values check that conversion to an integer does not overflow into a plausible year.
    const std::vector<Case> cases{
        {nullptr, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {Json::object(), std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", 2025}, {"month", 2}}, "2025-02-01", "2025-02-28T23:59:59", "2025-02"},
        {{{"year", "2024"}, {"month", "2"}}, "2024-02-01", "2024-02-29T23:59:59", "2024-02"},
        {{{"year", 2025}, {"month", 12}}, "2025-12-01", "2025-12-31T23:59:59", "2025-12"},
        {{{"year", 2025.0}, {"month", 4}}, "2025-04-01", "2025-04-30T23:59:59", "2025-04"},
        {{{"year", 2025}}, "2025-01-01", "2025-12-31T23:59:59", "2025"},
        {{{"year", 2025}, {"month", 0}}, "2025-01-01", "2025-12-31T23:59:59", "2025"},
        {{{"year", 2025}, {"month", ""}}, "2025-01-01", "2025-12-31T23:59:59", "2025"},
        {{{"year", 2025}, {"month", nullptr}}, "2025-01-01", "2025-12-31T23:59:59", "2025"},
        {{{"year", " 2025 "}}, "2025-01-01", "2025-12-31T23:59:59", "2025"},
        {{{"year", "abc"}, {"month", 2}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", 2025}, {"month", 13}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", 2025}, {"month", "fev"}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"month", 3}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", true}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        // Years that make no date: the default period, never a failure.
        {{{"year", 99999}, {"month", 2}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", 999}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", -2025}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", 0}, {"month", 3}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", 1e300}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", "99999999999999999999999"}}, std::nullopt, std::nullopt, "Últimos 30 dias"},
        {{{"year", 1000}, {"month", 1}}, "1000-01-01", "1000-01-31T23:59:59", "1000-01"},
        {{{"year", 9999}}, "9999-01-01", "9999-12-31T23:59:59", "9999"},
    };
    for (const auto& c : cases) {
        // Start, end and label are checked together, since a label naming one period over bounds
        // of another would mislead the reader.
        auto p = resolve_period_from_filters(c.filters);
        EXPECT_EQ(p.start, c.start) << c.filters.dump();
        EXPECT_EQ(p.end, c.end) << c.filters.dump();
        EXPECT_EQ(p.label, c.label) << c.filters.dump();
    }
}

TEST(AssistantLines, TopGroupsAndAmounts) {
    // Row C has no "v" and B and D tie on 90.5, which exercises the default value and the order of
    // equal rows. 10.125 is exact in binary, so its rounding is a true tie.
    Json rows = Json::array({{{"label", "A"}, {"v", 50.0}}, {{"label", "B"}, {"v", 90.5}}, {{"label", "C"}},
                             {{"label", "D"}, {"v", 90.5}}, {{"label", "E"}, {"v", 10.125}}});
    // Descending, limit 3: B and D keep their input order, then A follows; E and C are cut.
    EXPECT_EQ(format_top(rows, "v", 3, "%", true), "B (90.50%), D (90.50%), A (50.00%)");
    // Ascending, the missing value of C counts as 0 and comes first. 10.125 prints as 10.12
    // because an exact tie rounds to the even digit.
    EXPECT_EQ(format_top(rows, "v", 3, "h", false), "C (0.00h), E (10.12h), A (50.00h)");
    EXPECT_EQ(format_top(Json::array(), "v", 3, "%", true), "");
    // A text value is not read as 0 like a missing one: the only row disappears and the line is
    // empty.
    EXPECT_EQ(format_top(Json::array({{{"label", "X"}, {"v", "alto"}}}), "v", 3, "%", true), "");
    EXPECT_EQ(format_top(nullptr, "v", 3, "%", true), "");

    // Rounding has to come before grouping: 999.999 becomes 1000.00 and only then gains its comma.
    // The sign is not counted as a digit, and 100000 must not start with a comma.
    const std::vector<std::pair<double, std::string>> amounts{
        {0, "0.00"}, {1234.5, "1,234.50"}, {999.999, "1,000.00"}, {1234567.891, "1,234,567.89"},
        {-1500, "-1,500.00"}, {12, "12.00"}, {100000, "100,000.00"}};
    for (const auto& [v, want] : amounts) EXPECT_EQ(thousands_2(v), want) << v;
}

TEST(AssistantLines, ContextForTheModel) {
    // The empty string between the two lines leaves no bare "- " in the text, so callers can pass
    // a line that came out empty.
    EXPECT_EQ(context_text("Qual o MTTR?", "Período: 2025-02", {"MTTR médio: 2.00 h.", "", "Outra linha."},
                           {"/api/a", "/api/b"}),
              "Pergunta: Qual o MTTR?\nPeríodo: 2025-02\nDados:\n- MTTR médio: 2.00 h.\n- Outra linha.\nFontes: /api/a, /api/b");
    // With no data lines, a blank line remains under "Dados:", and a dash stands for the absent
    // sources. The headings stay in place so the text keeps its shape.
    EXPECT_EQ(context_text("", "Período: 2025", {}, {}), "Pergunta: \nPeríodo: 2025\nDados:\n\nFontes: —");
}

TEST(AssistantLines, LastUserMessageIsTheQuestion) {
    using M = schemas::AIChatMessage;
    // The role is compared without regard to case, so "USER" counts, and the later assistant
    // message is passed over.
    EXPECT_EQ(last_question({{"user", "primeira"}, {"assistant", "resposta"}, {"USER", "segunda"}, {"assistant", "x"}}),
              "segunda");
    // Without a user message the result is empty; an assistant's text is never taken as the
    // question.
    EXPECT_EQ(last_question({M{"assistant", "só resposta"}}), "");
    EXPECT_EQ(last_question({}), "");
}

TEST(AssistantCauses, TypeScoresAndOrder) {
    // Accented and unaccented spellings give the same type, and a question that names no known
    // system falls back to "geral".
    const std::vector<std::pair<std::string, std::string>> types{
        {"perda de potência no HIDRÁULICO", "hidraulico"}, {"sistema hidraulico", "hidraulico"},
        {"pane elétrica", "eletrico"},                     {"motor fraco", "diesel"},
        {"Diesel", "diesel"},                             {"sem força", "geral"}};
    for (const auto& [q, want] : types) EXPECT_EQ(equipment_type(q), want) << q;

    // No history: the type's base order.
    auto none = score_texts({});
    // An empty history still yields scores, all without weight, so the first cause comes from the
    // type alone.
    EXPECT_EQ(order_causes("hidraulico", none).front(), "hidraulico");
    EXPECT_EQ(order_causes("eletrico", none).front(), "eletrica_sensores");

    // "bomba" counts for two causes; one work order counts once per cause however many
    // of its keywords it names.
    auto pump = score_texts({"Troca de bomba "});
    // Scores come back highest first. The two causes tied on 1 have a fixed order, which the list
    // below relies on.
    EXPECT_EQ(pump[0].key, "injecao_combustao");
    EXPECT_EQ(pump[0].score, 1);
    EXPECT_EQ(pump[1].key, "hidraulico");
    EXPECT_EQ(pump[1].score, 1);
    EXPECT_EQ(pump[2].score, 0);
    // Causes found in the history lead, then the type's base order fills the rest without
    // repeating "hidraulico".
    EXPECT_EQ(order_causes("geral", pump), (std::vector<std::string>{"injecao_combustao", "hidraulico", "combustivel",
                                                                      "turbo_pressurizacao", "admissao",
                                                                      "pos_tratamento"}));
    auto twice = score_texts({"Mangueira do TURBO com vazamento", "Radiador entupido"});
    EXPECT_EQ(twice[0].key, "turbo_pressurizacao");
    EXPECT_EQ(twice[0].score, 1);
    // History outranks the type: "hidraulico" leads its own base order, yet comes third after the
    // causes named by the two work orders. The last argument caps the list at 3.
    EXPECT_EQ(order_causes("hidraulico", twice, 3),
              (std::vector<std::string>{"turbo_pressurizacao", "superaquecimento", "hidraulico"}));

    // A cause key added without its text fails here.
    for (const auto& key : cause_keys()) EXPECT_FALSE(causes_text(key).empty()) << key;
}

TEST(AssistantSources, SearchAnswerToResults) {
    // Topics come in two shapes, a plain entry or a named group with its own "Topics", and both
    // end up in one flat list. The empty "Heading" tests the fallback title.
    Json answer = {{"Heading", ""},
                   {"AbstractText", "Resumo"},
                   {"AbstractURL", "https://a.example/resumo"},
                   {"RelatedTopics",
                    Json::array({{{"Text", "Um"}, {"FirstURL", "https://a.example/1"}},
                                 {{"Name", "Grupo"},
                                  {"Topics", Json::array({{{"Text", "Dois"}, {"FirstURL", ""}},
                                                          {{"Text", "Três"}, {"FirstURL", "https://a.example/3"}}})}},
                                 {{"Text", "Quatro"}, {"FirstURL", "https://a.example/4"}}})}};
    auto three = search_results(answer, 3);
    // The abstract, "Um" and "Dois" are the first three; "Dois" has no address.
    ASSERT_EQ(three.size(), 2u);
    EXPECT_EQ(three[0].title, "Resultado");
    EXPECT_EQ(three[0].url, "https://a.example/resumo");
    EXPECT_EQ(three[0].snippet, "Resumo");
    EXPECT_EQ(three[1].title, "Um");
    // The limit counts candidates before those without an address are dropped: five are taken,
    // "Dois" goes, and four remain, with "Três" moving up to index 2.
    auto five = search_results(answer, 5);
    ASSERT_EQ(five.size(), 4u);
    EXPECT_EQ(five[2].title, "Três");
    EXPECT_EQ(five[3].url, "https://a.example/4");

    // Fields of the wrong type are treated as absent, so an unexpected answer gives no results
    // instead of an exception.
    EXPECT_TRUE(search_results(Json::array(), 3).empty());
    EXPECT_TRUE(search_results({{"RelatedTopics", "x"}, {"AbstractText", 5}}, 3).empty());
}

TEST(AssistantSources, SentencesReadFromPages) {
    std::vector<std::string> out;
    // Tags are removed and runs of whitespace collapse, so "CAUSA" in bold and the broken "filtro
    // sujo" stay in one sentence. Sentences end at ".", "!" or "?", and only those with a relevant
    // word are kept. Three matches fill the limit, so "Sintoma final" stays out.
    specifics_from_html(
        "<html><head><title>Guia</title></head><body><p>Introdução geral.</p>"
        "<p>A principal <b>CAUSA</b> é o filtro\n\n   sujo. Nada aqui! Verificar a bomba?</p>"
        "<p>Perda de potência por ar no diesel.</p><p>Sintoma final.</p></body></html>",
        out, 3);
    EXPECT_EQ(out, (std::vector<std::string>{"A principal CAUSA é o filtro sujo", "Verificar a bomba",
                                             "Perda de potência por ar no diesel"}));
    std::vector<std::string> more{"já tinha"};
    // The limit covers what the vector already holds: one entry plus one new sentence makes 2.
    // Several pages can therefore share one list and one limit.
    specifics_from_html("uma falha. outra falha. terceira falha", more, 2);
    EXPECT_EQ(more, (std::vector<std::string>{"já tinha", "uma falha"}));
    std::vector<std::string> open_tag;
    // A tag that never closes is kept as text, so the scan must stop at the end of the input.
    specifics_from_html("Falha sem fim <b", open_tag, 3);
    EXPECT_EQ(open_tag, (std::vector<std::string>{"Falha sem fim <b"}));
}

TEST(AssistantSources, PageAddressesReadOnlyOverHttp) {
    // The scheme is compared without regard to case, and an address without a scheme is refused.
    const std::vector<std::pair<std::string, bool>> cases{
        {"https://exemplo.com.br/pagina", true}, {"http://exemplo.com.br:8080/a?b=c", true},
        {"HTTP://EXEMPLO.COM/", true},          {"file:///etc/passwd", false},
        {"ftp://exemplo.com/arquivo", false},    {"gopher://exemplo.com/", false},
        {"javascript:alert(1)", false},          {"", false},
        {"/relativo", false},                    {"dict://127.0.0.1:11211/", false}};
    for (const auto& [url, want] : cases) EXPECT_EQ(readable_page_url(url), want) << url;
}

TEST(OutgoingRequests, PublicAddressesOnly) {
    // The family field must match the structure behind the cast, because a sockaddr is read
    // according to it.
    auto v4 = [](const char* text) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, text, &a.sin_addr);
        return http_client::is_public_address(reinterpret_cast<sockaddr*>(&a));
    };
    auto v6 = [](const char* text) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &a.sin6_addr);
        return http_client::is_public_address(reinterpret_cast<sockaddr*>(&a));
    };
    const std::vector<std::pair<const char*, bool>> ipv4{
        {"8.8.8.8", true},       {"200.147.67.142", true}, {"127.0.0.1", false},   {"127.255.255.254", false},
        {"10.1.2.3", false},     {"172.16.0.1", false},    {"172.31.255.255", false}, {"172.32.0.1", true},
        {"192.168.0.10", false}, {"169.254.169.254", false}, {"100.64.0.1", false}, {"100.128.0.1", true},
        {"0.0.0.0", false},      {"224.0.0.1", false},     {"255.255.255.255", false}, {"192.0.2.1", false}};
    for (const auto& [a, want] : ipv4) EXPECT_EQ(v4(a), want) << a;
    const std::vector<std::pair<const char*, bool>> ipv6{
        {"2606:4700:4700::1111", true}, {"::1", false},           {"::", false},
        {"::ffff:127.0.0.1", false},    {"::ffff:10.0.0.1", false}, {"::ffff:8.8.8.8", true},
        {"fd00::1", false},             {"fe80::1", false},       {"ff02::1", false},
        {"64:ff9b::7f00:1", false},     {"2001:db8::1", false}};
    for (const auto& [a, want] : ipv6) EXPECT_EQ(v6(a), want) << a;
    // A null pointer counts as not public, so a missing address is refused.
    EXPECT_FALSE(http_client::is_public_address(nullptr));
}

}  // namespace
}  // namespace zorv::assistant
