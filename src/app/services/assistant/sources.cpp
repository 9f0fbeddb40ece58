/*
 * Gathers outside material in two steps: a search query becomes a list of titled addresses, and
 * pages at given addresses become a few relevant sentences. Each network function wraps a parser
 * that works on data already fetched, search_results for the JSON answer and specifics_from_html
 * for a page. The network functions turn exceptions into an empty list, so callers need no error
 * handling for them.
 */
#include "app/services/assistant/sources.hpp"

#include <curl/curl.h>

#include <memory>

#include "app/http/message.hpp"
#include "app/utils/text.hpp"

namespace zorv::assistant {

namespace {

// A missing key, a value of another type and a non-object all read as "", which lets the parser
// accept answers of any shape.
std::string text_of(const Json& object, const char* key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Lower-case stems, compared with the lower-cased sentence; one of them is enough to keep it.
const char* const kSpecificWords[] = {"causa",  "sintoma", "diagn",  "verificar",          "checagem",
                                      "falha",  "perda de potência",  "hidrául", "diesel", "elétric"};

}  // namespace

std::vector<SearchResult> search_results(const Json& answer, size_t max_results) {
    std::vector<SearchResult> all;
    if (!answer.is_object()) return {};
    std::string abstract = text_of(answer, "AbstractText");
    if (!abstract.empty()) {
        std::string heading = text_of(answer, "Heading");
        all.push_back({heading.empty() ? "Resultado" : heading, text_of(answer, "AbstractURL"), abstract});
    }
    auto topics = answer.find("RelatedTopics");
    if (topics != answer.end() && topics->is_array()) {
        // Groups are flattened first so that the limit counts single entries. The pointers refer
        // into `answer`, which outlives them.
        std::vector<const Json*> entries;
        for (const Json& t : *topics) {
            auto sub = t.is_object() ? t.find("Topics") : t.end();
            if (t.is_object() && sub != t.end()) {
                if (sub->is_array())
                    for (const Json& s : *sub) entries.push_back(&s);
            } else {
                entries.push_back(&t);
            }
        }
        for (const Json* e : entries) {
            if (all.size() >= max_results) break;
            std::string t = text_of(*e, "Text");
            all.push_back({t, text_of(*e, "FirstURL"), t});
        }
    }
    // Needed when max_results is 0, because the abstract is added without checking the limit.
    if (all.size() > max_results) all.resize(max_results);
    std::vector<SearchResult> kept;
    // Entries without an address are dropped after the limit is applied, so they use up places:
    // with a limit of 3, an abstract lacking an address and five good topics give two results.
    for (auto& r : all)
        if (!r.url.empty()) kept.push_back(std::move(r));
    return kept;
}

std::vector<SearchResult> search_web_duckduckgo(const SourceSettings& s, const std::string& query, size_t max_results) {
    try {
        std::string base = s.search_base_url;
        while (!base.empty() && base.back() == '/') base.pop_back();
        http_client::Request req;
        // Encoding keeps characters such as "&" in the question from starting a new parameter.
        req.url = base + "/?q=" + http::url_encode(query) + "&format=json&no_html=1&skip_disambig=1&no_redirect=1";
        req.headers = {"Accept: application/json"};
        req.limits = s.search_limits;
        auto reply = http_client::send(req);
        auto answer = parse_json(reply.body);  // read whatever the status
        if (!answer) return {};
        return search_results(*answer, max_results);
    } catch (...) {
        return {};
    }
}

bool readable_page_url(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
    // With flags 0 libcurl does not guess a scheme, so an address without one is refused.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
    // The scheme is copied and the host tested before curl_free releases both strings. Either may
    // still be null here if its lookup failed, and curl_free accepts null.
    std::string sc = scheme ? text::ascii_lower(scheme) : "";
    ok = ok && host && *host && (sc == "http" || sc == "https");
    curl_free(scheme);
    curl_free(host);
    return ok;
}

void specifics_from_html(const std::string& html, std::vector<std::string>& out, size_t max_items) {
    // Tags become blanks, runs of white space one blank.
    std::string flat;
    flat.reserve(html.size());
    // Remembers whether the last character written was a blank, so a tag next to white space
    // leaves a single one: "<p>Causa:</p> filtro" becomes " Causa: filtro".
    bool blank = false;
    auto put = [&](char c) {
        if (is_space(static_cast<unsigned char>(c))) {
            if (!blank) flat += ' ';
            blank = true;
        } else {
            flat += c;
            blank = false;
        }
    };
    for (size_t i = 0; i < html.size(); ++i) {
        if (html[i] == '<') {
            size_t close = html.find('>', i + 1);
            // A "<" with no ">" after it is kept as ordinary text.
            if (close != std::string::npos) {
                put(' ');
                i = close;
                continue;
            }
        }
        put(html[i]);
    }
    size_t from = 0;
    // `from` may equal the size after a closing full stop; substr then gives an empty text and the
    // loop ends. The limit counts what `out` already held, so it spans several pages.
    while (from <= flat.size() && out.size() < max_items) {
        size_t end = flat.find_first_of(".!?", from);
        std::string sentence = text::trim(flat.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (!sentence.empty()) {
            std::string low = text::lower(sentence);
            for (const char* w : kSpecificWords)
                if (low.find(w) != std::string::npos) {
                    out.push_back(sentence);
                    // Stops at the first matching word so that a sentence is added once.
                    break;
                }
        }
        if (end == std::string::npos) break;
        from = end + 1;
    }
}

std::vector<std::string> extract_specifics_from_urls(const SourceSettings& s, const std::vector<std::string>& urls,
                                                     size_t max_items) {
    std::vector<std::string> out;
    try {
        // The limit of two counts positions in the list, so a skipped address is not replaced by
        // the third.
        for (size_t i = 0; i < urls.size() && i < 2 && out.size() < max_items; ++i) {
            if (!readable_page_url(urls[i])) continue;
            http_client::Request req;
            req.url = urls[i];
            req.limits = s.page_limits;
            req.public_only = !s.allow_private_pages;
            http_client::Response page;
            try {
                page = http_client::send(req);
            } catch (const http_client::Unreachable&) {
                continue;
            }
            if (page.status != 200) continue;
            specifics_from_html(page.body, out, max_items);
        }
    } catch (...) {
        return {};
    }
    return out;
}

}  // namespace zorv::assistant
