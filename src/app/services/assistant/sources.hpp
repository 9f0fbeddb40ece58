#pragma once
// The public sources the maintenance assistant consults for what the tenant's data cannot
// answer: a web search service (an instant-answer API) and the pages it points to.
#include <string>
#include <vector>

#include "app/services/http_client.hpp"
#include "app/utils/json.hpp"

namespace zorv::assistant {

struct SearchResult {
    std::string title, url, snippet;
};

struct SourceSettings {
    std::string search_base_url;  // scheme and host of the search service
    http_client::Limits search_limits;
    http_client::Limits page_limits;
    // Page addresses come from search results, so from outside: off, a page is read only
    // from a public address.
    bool allow_private_pages = false;
};

// At most `max_results` results for the query; an empty list on any failure.
std::vector<SearchResult> search_web_duckduckgo(const SourceSettings& s, const std::string& query, size_t max_results);
// The results of one search answer: the abstract first, then the related topics (groups
// stand for their entries) until `max_results`; of those, the ones with an address.
std::vector<SearchResult> search_results(const Json& answer, size_t max_results);

// Up to `max_items` sentences about causes, symptoms and checks read from the first two
// pages; pages that fail, answer other than 200, are not http(s) or sit at an address not
// allowed are skipped. Empty on any failure.
std::vector<std::string> extract_specifics_from_urls(const SourceSettings& s, const std::vector<std::string>& urls,
                                                     size_t max_items = 3);
// The sentences of one page's HTML, appended to `out` until it holds `max_items`.
void specifics_from_html(const std::string& html, std::vector<std::string>& out, size_t max_items);

// An address a page may be read from: http or https, with a host.
bool readable_page_url(const std::string& url);

}  // namespace zorv::assistant
