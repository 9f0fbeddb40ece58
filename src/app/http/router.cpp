/*
 * Turns path templates into lists of segments and finds the first registered route that fits a
 * request's method and path. Templates and request paths are cut by the same splitter, so matching
 * compares them piece by piece. Registration fills one ordered vector, which matching and listing
 * then read from front to back, so an earlier route shadows a later one that fits the same
 * request. Matching hands out raw pointers into the table, so the table has to outlive each match.
 */
#include "app/http/router.hpp"

namespace zorv::http {

const char* access_name(Access a) {
    switch (a) {
        case Access::Public: return "Public";
        case Access::Page: return "Page";
        case Access::User: return "User";
        case Access::Tenant: return "Tenant";
        case Access::Admin: return "Admin";
        case Access::AdminPage: return "AdminPage";
        case Access::PageOrTenant: return "PageOrTenant";
        case Access::PageOrPublic: return "PageOrPublic";
    }
    // Reached only by a value outside the enum, since every enumerator returns above.
    return "?";
}

Json no_body() { return nullptr; }

Router& Router::add(std::string method, std::string path, Access a, Handler h, RouteOptions o) {
    entries_.push_back({std::move(method), std::move(path), a, std::move(h), std::move(o)});
    return *this;
}

// The pieces are views into the caller's text, which must outlive them. There is always at least
// one piece: an empty path gives [""], just as "/" does.
std::vector<std::string_view> split_path(std::string_view path) {
    // "/a/b/" -> ["a", "b", ""]; "/" -> [""]
    std::vector<std::string_view> out;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    size_t start = 0;
    while (true) {
        size_t p = path.find('/', start);
        if (p == std::string_view::npos) {
            out.push_back(path.substr(start));
            break;
        }
        out.push_back(path.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

std::vector<RouteTable::Segment> RouteTable::compile(const std::string& path) {
    std::vector<Segment> segs;
    for (auto part : split_path(path)) {
        Segment s;
        // Braces count only when they enclose the whole segment; "v{id}" stays a literal.
        if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
            std::string inner(part.substr(1, part.size() - 2));
            size_t colon = inner.find(':');
            if (colon != std::string::npos) {
                // Only the suffix "path" has an effect. "{id:int}" compiles to the plain parameter
                // "id", with no check of its type.
                s.rest = inner.substr(colon + 1) == "path";
                inner = inner.substr(0, colon);
            }
            s.param = inner;
        } else {
            s.literal = std::string(part);
        }
        segs.push_back(std::move(s));
    }
    return segs;
}

void RouteTable::mount(const Router& router, const std::string& prefix) {
    for (const auto& e : router.entries()) {
        std::string full = prefix + e.path;
        if (full.empty()) full = "/";
        // The handler and options are copied to the heap, so the pointers given out by match and
        // list stay valid when routes_ grows and moves its elements.
        routes_.push_back({e.method, full, compile(full), e.access, std::make_shared<Handler>(e.handler),
                           std::make_shared<RouteOptions>(e.options)});
    }
}

void RouteTable::add(std::string method, std::string path, Access a, Handler h, RouteOptions o) {
    auto segs = compile(path);
    routes_.push_back({std::move(method), std::move(path), std::move(segs), a, std::make_shared<Handler>(std::move(h)),
                       std::make_shared<RouteOptions>(std::move(o))});
}

std::vector<RouteTable::Listed> RouteTable::list() const {
    std::vector<Listed> out;
    out.reserve(routes_.size());
    for (const auto& r : routes_) out.push_back({r.method, r.path, r.access, r.options.get()});
    return out;
}

bool RouteTable::matches(const Compiled& r, const std::vector<std::string_view>& parts, std::vector<PathParam>* params) {
    const auto& segs = r.segments;
    size_t n = segs.size();
    if (n == 0) return false;
    bool rest = segs.back().rest;
    if (!rest && parts.size() != n) return false;
    // A rest segment needs at least one piece of its own, though that piece may be empty:
    // "/files/{path:path}" accepts "/files/" with path "" but not "/files".
    if (rest && parts.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        const Segment& s = segs[i];
        if (s.rest) {
            if (params) {
                std::string value;
                for (size_t k = i; k < parts.size(); ++k) {
                    // Puts back the slashes the split removed: for "/files/a/b" the pieces "a" and
                    // "b" become "a/b".
                    if (k > i) value += '/';
                    value += parts[k];
                }
                params->push_back({s.param, std::move(value)});
            }
            return true;
        }
        if (!s.param.empty()) {
            // An empty piece can't fill a parameter, so "/users/" doesn't match
            // "/users/{user_id}".
            if (parts[i].empty()) return false;
            if (params) params->push_back({s.param, std::string(parts[i])});
        } else if (s.literal != parts[i]) {
            return false;
        }
    }
    return true;
}

MatchKind RouteTable::match(const std::string& method, const std::string& path, Match& out) const {
    auto parts = split_path(path);
    bool partial = false;
    for (const auto& r : routes_) {
        // A GET route also answers HEAD. A route for another method is only noted as a partial
        // match and the search goes on, because a later route may still match in full.
        if (r.method != method && !(method == "HEAD" && r.method == "GET")) {
            if (!partial && matches(r, parts, nullptr)) partial = true;
            continue;
        }
        // Fresh for each route, since a failed match can leave parameters behind from the segments
        // before the mismatch.
        std::vector<PathParam> params;
        if (matches(r, parts, &params)) {
            out.access = r.access;
            out.handler = r.handler.get();
            out.options = r.options.get();
            out.params = std::move(params);
            out.route_path = r.path;
            return MatchKind::Full;
        }
    }
    return partial ? MatchKind::MethodMismatch : MatchKind::None;
}

bool RouteTable::any_match(const std::string& path) const {
    auto parts = split_path(path);
    for (const auto& r : routes_)
        if (matches(r, parts, nullptr)) return true;
    return false;
}

// Tries the path with its final slash removed or added, against routes of every method. The path
// must not be empty, as its last character is read.
std::optional<std::string> RouteTable::slash_redirect(const std::string& path) const {
    if (path == "/") return std::nullopt;
    std::string other = path.back() == '/' ? path.substr(0, path.size() - 1) : path + "/";
    if (other.empty()) return std::nullopt;
    if (any_match(other)) return other;
    return std::nullopt;
}

}  // namespace zorv::http
