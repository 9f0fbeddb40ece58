/*
 * Proposes preventive maintenance plans at 250 and 500 hours for one equipment, and stores the
 * plans handed back to it. propose picks the source: the newest manual, whose XML or PDF is
 * reduced to materials grouped by interval, or fixed texts with no materials. An interval the
 * manual gives nothing for falls back to default_materials. Plans travel as JSON, and both
 * with_linked_materials and store match their materials to the tenant's registered ones by
 * reference, then by name. Text searches run on a folded copy that keeps the byte positions of the
 * original line.
 */
#include "app/services/plan_generator.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <pugixml.hpp>

#include "app/http/errors.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/equipment.hpp"
#include "app/services/stored_files.hpp"
#include "app/utils/text.hpp"

namespace zorv::plan_generator {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEmDash = "\xE2\x80\x94";

// Lower case of ASCII and of the accented Latin capitals (two bytes in UTF-8, as their
// small letters), so positions in the folded text are positions in the original.
std::string fold(std::string_view s) {
    std::string out(s);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            unsigned char d = static_cast<unsigned char>(out[i + 1]);
            // Capitals sit 0x20 below their small letters in the second byte: "Ó" (C3 93) becomes
            // "ó" (C3 B3). 0x97 is left out because it is the multiplication sign, not a letter.
            if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = static_cast<char>(d + 0x20);
            // The second byte belongs to this character and must not be looked at as one of its
            // own.
            ++i;
        }
    }
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// Letters, digits and "_"; any byte of a non-ASCII character counts as a letter.
bool is_word(char c) {
    // std::isalnum is undefined for negative values, which a plain char holds for non-ASCII bytes
    // where char is signed.
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_';
}
// The end of the text counts as no word character, so a unit that closes the line still ends a
// word.
bool word_at(std::string_view s, size_t i) { return i < s.size() && is_word(s[i]); }

size_t skip_blanks(std::string_view s, size_t i) {
    while (i < s.size() && is_blank(s[i])) ++i;
    return i;
}

// Whether `number` stands in `s` as a number of its own (no digit right before or after).
bool has_number(std::string_view s, std::string_view number) {
    // A rejected hit does not end the search: in "2500 / 250" the first 250 is followed by a
    // digit, the second one counts.
    for (size_t at = s.find(number); at != std::string_view::npos; at = s.find(number, at + 1)) {
        bool before = at > 0 && is_digit(s[at - 1]);
        bool after = at + number.size() < s.size() && is_digit(s[at + number.size()]);
        if (!before && !after) return true;
    }
    return false;
}

// `hours` as a whole word followed by optional blanks and "h" or "horas" ending a word.
bool is_interval_heading(std::string_view line, std::string_view hours) {
    for (size_t at = line.find(hours); at != std::string_view::npos; at = line.find(hours, at + 1)) {
        // Rejects "1250h", where the number is only the tail of a longer one.
        if (at > 0 && is_word(line[at - 1])) continue;
        size_t i = skip_blanks(line, at + hours.size());
        // For "250 horas" the unit "h" fails because a letter follows it, and "horas" then
        // matches. "250 hp" matches neither.
        for (std::string_view unit : {std::string_view("h"), std::string_view("horas")})
            if (line.substr(i, unit.size()) == unit && !word_at(line, i + unit.size())) return true;
    }
    return false;
}

// The first run of 2 to 4 digits followed, after optional blanks, by "h".
std::optional<int64_t> hours_with_unit(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (!is_digit(s[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < s.size() && is_digit(s[end])) ++end;
        size_t after = skip_blanks(s, end);
        // A lone digit or a run without the unit is passed over whole: "item 3: 250 h" gives 250.
        if (end - i >= 2 && after < s.size() && s[after] == 'h') {
            // Of a run longer than four digits the last four are kept, so "12500h" gives 2500;
            // this also keeps std::stoll within range.
            size_t start = end - i > 4 ? end - 4 : i;
            return std::stoll(std::string(s.substr(start, end - start)));
        }
        i = end;
    }
    return std::nullopt;
}

bool is_code_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    // The bound of 0x80 makes an accented letter end a code, unlike in is_word.
    return u < 0x80 && (std::isalnum(u) || c == '-' || c == '_' || c == '/');
}

// The code after the first reference marker ("P/N", "PN", "Part No", "Código", "Cod.",
// "Ref.", "Referência"), an optional ":" or "-" and blanks.
std::optional<std::string> reference_in(std::string_view line, std::string_view folded) {
    // Markers are written as fold leaves them, in lower case with the accents kept. The literal is
    // split before "digo" because "d" is a hexadecimal digit and would be taken into the escape.
    static const std::vector<std::string_view> markers{"p/n", "pn", "part", "c\xC3\xB3" "digo", "cod.", "ref.",
                                                       "refer\xC3\xAA" "ncia"};
    for (size_t at = 0; at < folded.size(); ++at) {
        for (auto marker : markers) {
            if (folded.substr(at, marker.size()) != marker) continue;
            size_t i = at + marker.size();
            if (marker == "part") {
                i = skip_blanks(folded, i);
                // "part" alone is an ordinary word; it is a marker only when "no" follows, as in
                // "Part No 55".
                if (folded.substr(i, 2) != "no") continue;
                i += 2;
            }
            i = skip_blanks(folded, i);
            if (i < folded.size() && (folded[i] == ':' || folded[i] == '-')) {
                // The separator is stepped over only when a code character comes after it and any
                // blanks: "Ref. - AB12" gives "AB12".
                size_t j = skip_blanks(folded, i + 1);
                if (j < folded.size() && is_code_char(folded[j])) i = j;
            }
            i = skip_blanks(folded, i);
            size_t end = i;
            while (end < line.size() && is_code_char(line[end])) ++end;
            // The position was found in the folded text but the code is cut from the original
            // line, so "P/N: AB-123" keeps its capitals. This needs `folded` to be the fold of
            // that same `line`. A marker with no code after it lets the search go on.
            if (end > i) return std::string(line.substr(i, end - i));
        }
    }
    return std::nullopt;
}

// The first number followed by optional blanks and a unit "un", "l", "kg" or "m".
std::optional<std::pair<double, std::string>> quantity_in(std::string_view folded) {
    for (size_t i = 0; i < folded.size(); ++i) {
        // Starts only at the first digit of a run; otherwise "10 kg" could be tried again as "0
        // kg".
        if (!is_digit(folded[i]) || (i > 0 && is_digit(folded[i - 1]))) continue;
        size_t end = i;
        while (end < folded.size() && is_digit(folded[end])) ++end;
        // The mark is part of the number only when a digit follows it: "2,5 kg" is read as 2.5,
        // while in "20. " the number ends at 20.
        if (end + 1 < folded.size() && (folded[end] == '.' || folded[end] == ',') && is_digit(folded[end + 1])) {
            end += 1;
            while (end < folded.size() && is_digit(folded[end])) ++end;
        }
        size_t u = skip_blanks(folded, end);
        for (std::string_view unit : {std::string_view("un"), std::string_view("l"), std::string_view("kg"),
                                      std::string_view("m")}) {
            // The unit must end a word, so "5 mm" is not five metres. In "Óleo 15W40 20 L" neither
            // 15 nor 40 has a unit after it, and the result is 20 with "l", in lower case because
            // the text is folded.
            if (folded.substr(u, unit.size()) != unit || word_at(folded, u + unit.size())) continue;
            std::string number(folded.substr(i, end - i));
            std::replace(number.begin(), number.end(), ',', '.');
            if (auto v = text::to_double(number)) return std::make_pair(*v, std::string(unit));
        }
    }
    return std::nullopt;
}

// The name without its leading bullets, numbering and blanks, at most 200 characters.
std::string item_name(const std::string& line) {
    // The bullet takes three bytes in UTF-8, so it is compared as a string while the other marks
    // are compared as single characters. "1.2 - Filtro de ar" gives "Filtro de ar"; a line made
    // only of such marks gives an empty name.
    static const std::string_view bullet = "\xE2\x80\xA2";
    size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == '-' || c == '*' || c == '.' || c == ')' || is_digit(c) || is_blank(c)) {
            ++i;
        } else if (std::string_view(line).substr(i, bullet.size()) == bullet) {
            i += bullet.size();
        } else {
            break;
        }
    }
    return text::prefix(std::string_view(line).substr(i), 200);
}

// The quantity of an XML item: a finite number above zero, else 1.0.
double xml_quantity(const std::string& s) {
    auto v = text::to_double(s);
    return v && std::isfinite(*v) && *v > 0 ? *v : 1.0;
}

// Drops the namespace prefix and the case, so "ns:Item" and "item" are the same tag to the
// callers.
std::string local_name(const char* name) {
    std::string_view n(name);
    auto colon = n.rfind(':');
    if (colon != std::string_view::npos) n = n.substr(colon + 1);
    return text::ascii_lower(n);
}

// Looks at direct children only and takes the first match. `name` must be in lower case, since it
// is compared with the lowered tag. An element that is there but empty gives an empty string, not
// nullopt.
std::optional<std::string> child_text(const pugi::xml_node& node, const std::string& name) {
    for (auto child : node.children())
        if (child.type() == pugi::node_element && local_name(child.name()) == name)
            return text::trim(child.text().get());
    return std::nullopt;
}

// Attribute names are matched exactly, case included, unlike the child elements in child_text. A
// present but empty attribute gives an empty string.
std::optional<std::string> attribute(const pugi::xml_node& node, const char* name) {
    auto a = node.attribute(name);
    if (!a) return std::nullopt;
    return text::trim(a.value());
}

// The attribute of that name, else the text of the child element of that name.
std::optional<std::string> field(const pugi::xml_node& node, const char* name) {
    // The child element is read only when the attribute is absent; an empty attribute is still
    // taken as the answer.
    if (auto a = attribute(node, name)) return a;
    return child_text(node, name);
}

// Reads the interval from the first source present, attributes before child elements and
// "interval" before "hours". A value that yields no hours does not settle it: the item's name is
// then searched.
std::optional<int64_t> xml_interval(const pugi::xml_node& node, const std::string& name) {
    std::optional<std::string> raw = attribute(node, "interval");
    if (!raw) raw = attribute(node, "hours");
    if (!raw) raw = child_text(node, "interval");
    if (!raw) raw = child_text(node, "hours");
    if (raw) {
        std::string t = fold(*raw);
        // Any interval written with its unit is accepted, so "1000 h" gives 1000. Without a unit
        // only 250 and 500 are recognised, as in "500".
        if (auto h = hours_with_unit(t)) return h;
        if (has_number(t, "250")) return 250;
        if (has_number(t, "500")) return 500;
    }
    std::string n = fold(name);
    for (int64_t hours : {250, 500}) {
        std::string number = std::to_string(hours);
        for (const char* suffix : {"h", " h", " horas"}) {
            std::string needle = number + suffix;
            // A digit before the hit means a longer number: "Filtro 1250h" does not give 250,
            // "Filtro 250h" does. 250 is tried first and wins when a name holds both.
            for (size_t at = n.find(needle); at != std::string::npos; at = n.find(needle, at + 1))
                if (at == 0 || !is_digit(n[at - 1])) return hours;
        }
    }
    return std::nullopt;
}

// Entity references other than the five of XML itself and character references.
bool has_named_entities(std::string_view xml) {
    // The closing semicolon is part of each entry, so a longer name such as "&ampere;" is not
    // mistaken for "&amp;".
    static const std::vector<std::string_view> own{"amp;", "lt;", "gt;", "quot;", "apos;"};
    for (size_t at = xml.find('&'); at != std::string_view::npos; at = xml.find('&', at + 1)) {
        std::string_view rest = xml.substr(at + 1);
        if (!rest.empty() && rest[0] == '#') continue;
        bool known = std::any_of(own.begin(), own.end(), [&](std::string_view e) { return rest.substr(0, e.size()) == e; });
        // This works on the raw text, so a bare "&" that starts none of the five also counts as a
        // named reference.
        if (!known) return true;
    }
    return false;
}

std::string mm_of(const Equipment& e) { return e.manufacturer + " " + e.model; }

// The keys are the ones read back later: linked_material uses "reference" and "name", store uses
// "quantity", "unit" and "is_critical". "description" and "category" travel with the proposal but
// are not stored with the plan's material.
Json material(const char* name, std::string description, const char* unit, double quantity, const char* category,
              const char* reference, bool critical) {
    return {{"name", name},         {"description", std::move(description)}, {"unit", unit},
            {"quantity", quantity}, {"category", category},                   {"reference", reference},
            {"is_critical", critical}};
}

// An equipment named Trator with prefix TR-01 gives "Preventiva 250h — Trator (TR-01)"; without a
// prefix the brackets are left out.
std::string plan_name(const Equipment& e, int64_t hours) {
    std::string label = e.name;
    if (!e.prefix.empty()) label += " (" + e.prefix + ")";
    return "Preventiva " + std::to_string(hours) + "h " + kEmDash + " " + label;
}

// Sets no priority, checklist or estimated hours; store fills in its own defaults for those.
Json proposed_plan(const Equipment& e, int64_t hours, std::string description, Json materials) {
    return {{"name", plan_name(e, hours)},
            {"equipment_id", e.id},
            {"type", "Preventiva"},
            {"interval_type", "Horímetro"},
            {"interval_value", hours},
            {"description", std::move(description)},
            {"actions", default_actions(hours)},
            {"materials", std::move(materials)}};
}

// A missing key, a null and a value that is not a string all give an empty string, which callers
// treat as not given.
std::string json_text(const Json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || !j[key].is_string()) return "";
    return text::trim(j[key].get<std::string>());
}

template <class T>
T json_or(const Json& j, const char* key, T fallback) {
    if (!j.is_object() || !j.contains(key) || j[key].is_null()) return fallback;
    try {
        // get throws when the value has another type, such as a quoted "3" where a number is asked
        // for; the fallback is then used instead of failing the whole plan.
        return j[key].get<T>();
    } catch (const std::exception&) {
        return fallback;
    }
}

// Ids of registered materials under their exact reference and name. One material can be in both
// maps.
struct Registered {
    std::map<std::string, int64_t> by_reference, by_name;
};

// The tenant's materials named by the proposed plans, in one query.
Registered registered_materials(db::Session& db, TenantId tenant, const Json& specs) {
    // A set, so a text repeated across plans, or used as both a reference and a name, takes one
    // placeholder in each list.
    std::set<std::string> wanted;
    for (const auto& s : specs)
        for (const auto& m : s.value("materials", Json::array())) {
            for (const char* key : {"reference", "name"})
                if (auto t = json_text(m, key); !t.empty()) wanted.insert(t);
        }
    Registered out;
    // With nothing to look for the query is not run, since an empty IN () is not valid in standard
    // SQL.
    if (wanted.empty()) return out;
    std::string marks;
    db::Params params{tenant};
    for (const auto& w : wanted) {
        marks += marks.empty() ? "?" : ", ?";
        params.emplace_back(w);
    }
    // `marks` appears twice in the query, so the texts are bound twice after the tenant: two texts
    // make five parameters. The order must stay tenant, references, names.
    for (const auto& w : wanted) params.emplace_back(w);
    auto rows = db.query("SELECT id, reference, name FROM materials WHERE tenant_id = ? AND (reference IN (" + marks +
                             ") OR name IN (" + marks + ")) ORDER BY id",
                         params);
    for (const auto& r : rows) {
        int64_t id = r["id"].int_or(0);
        // emplace keeps the entry already there and the rows come by ascending id, so of several
        // materials with the same reference or name the lowest id wins.
        if (auto ref = r["reference"].as_text()) out.by_reference.emplace(*ref, id);
        if (auto name = r["name"].as_text()) out.by_name.emplace(*name, id);
    }
    return out;
}

// The reference decides first; one that is not registered falls through to the name. Both must
// match exactly, case included, once the plan's own text is trimmed.
std::optional<int64_t> linked_material(const Registered& reg, const Json& m) {
    if (auto ref = json_text(m, "reference"); !ref.empty())
        if (auto it = reg.by_reference.find(ref); it != reg.by_reference.end()) return it->second;
    if (auto name = json_text(m, "name"); !name.empty())
        if (auto it = reg.by_name.find(name); it != reg.by_name.end()) return it->second;
    return std::nullopt;
}

}  // namespace

Equipment Equipment::from_row(const db::Row& row) {
    return {row["id"].int_or(0),           row["name"].text_or(),  row["prefix"].text_or(),
            row["manufacturer"].text_or(), row["model"].text_or(), row["category"].text_or()};
}

Json default_actions(int64_t hours) {
    Json a = Json::array({{{"description", "Inspeção visual"}, {"action_type", "Inspeção"}},
                          {{"description", "Lubrificação de pontos críticos"}, {"action_type", "Ajuste"}}});
    // Of the two intervals proposed here, 250 takes the engine oil change and its filter, and 500
    // takes the wider change plus the hydraulic check. Both share the two actions above.
    if (hours <= 300) {
        a.push_back({{"description", "Troca de óleo do motor"}, {"action_type", "Troca"}});
        a.push_back({{"description", "Troca de filtro de óleo"}, {"action_type", "Troca"}});
    } else {
        a.push_back({{"description", "Troca de óleo e filtros (motor/transmissão)"}, {"action_type", "Troca"}});
        a.push_back({{"description", "Verificação de sistema hidráulico (mangueiras, conexões)"}, {"action_type", "Inspeção"}});
    }
    return a;
}

// The references are fixed codes, the same for every equipment, so these materials link only where
// the tenant has registered one under that reference or name. The manufacturer and model go into
// the description alone and play no part in the match.
Json default_materials(const Equipment& e, int64_t hours) {
    const std::string mm = mm_of(e);
    const std::string category = text::lower(e.category);
    // Searches anywhere in the lowered category, so "Mini Escavadeira" counts as an "escavadeira".
    auto has = [&](std::string_view part) { return category.find(part) != std::string::npos; };
    Json m = Json::array();
    m.push_back(material("Filtro de óleo", "Filtro de óleo do motor " + mm, "un", 1, "Filtros", "FILTRO-OLEO", true));
    m.push_back(material("Óleo do motor", "Óleo lubrificante do motor para " + mm, "L", has("caminhao") ? 20 : 10,
                         "Óleos e lubrificantes", "OLEO-MOTOR", true));
    m.push_back(material("Filtro de combustível", "Filtro de combustível " + mm, "un", 1, "Filtros", "FILTRO-COMBUSTIVEL", false));
    m.push_back(material("Filtro de ar", "Elemento filtrante de ar " + mm, "un", 1, "Filtros", "FILTRO-AR", false));
    m.push_back(material("Graxa multiuso", "Graxa para pontos de lubrificação " + mm, "kg", 2, "Óleos e lubrificantes",
                         "GRAXA-MULTI", false));
    // Adds to the five materials above rather than replacing them: 250 hours gives five, 500 gives
    // eight.
    if (hours >= 500) {
        m.push_back(material("Óleo da transmissão", "Óleo/transmissão " + mm, "L", 8, "Óleos e lubrificantes",
                             "OLEO-TRANSMISSAO", true));
        m.push_back(material("Filtro hidráulico", "Filtro do sistema hidráulico " + mm, "un", 1, "Filtros",
                             "FILTRO-HIDRAULICO", true));
        m.push_back(material("Óleo hidráulico", "Óleo do sistema hidráulico " + mm, "L",
                             has("escavadeira") || has("hidrául") ? 30 : 20, "Óleos e lubrificantes", "OLEO-HIDRAULICO",
                             true));
    }
    return m;
}

// Gives an empty map when the text cannot be parsed or is left unread. Otherwise only intervals
// with at least one material have an entry, unlike extract_from_text, which has both 250 and 500
// from the start.
MaterialsByInterval extract_from_xml_text(const std::string& xml) {
    MaterialsByInterval out;
    pugi::xml_document doc;
    // The document type is kept as a node so that a manual declaring one (and with it
    // entities) is recognised and left unread; pugixml never loads external entities.
    auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_doctype);
    if (!parsed || has_named_entities(xml)) return out;
    bool has_doctype = false;
    for (auto n : doc.children()) has_doctype = has_doctype || n.type() == pugi::node_doctype;
    if (has_doctype) return out;

    struct Walker : pugi::xml_tree_walker {
        MaterialsByInterval& out;
        explicit Walker(MaterialsByInterval& o) : out(o) {}
        bool for_each(pugi::xml_node& node) override {
            // Returning true continues the walk; false would end it for the whole document, so
            // skipped nodes return true as well.
            if (node.type() != pugi::node_element) return true;
            std::string tag = local_name(node.name());
            if (tag != "item" && tag != "part" && tag != "material") return true;
            auto name = field(node, "name");
            auto reference = field(node, "reference");
            // One of the two is required, because linked_material has nothing else to find the
            // material by.
            if ((!name || name->empty()) && (!reference || reference->empty())) return true;
            auto interval = xml_interval(node, name.value_or(""));
            // An item with no recognisable interval belongs to no plan and is dropped; there is no
            // default interval.
            if (!interval) return true;
            Json m = Json::object();
            if (name && !name->empty()) m["name"] = *name;
            if (reference && !reference->empty()) m["reference"] = *reference;
            auto unit = field(node, "unit");
            m["unit"] = unit && !unit->empty() ? *unit : "un";
            // A missing quantity is read as "1"; a text that is no number, zero or a negative one
            // also ends as 1.0.
            m["quantity"] = xml_quantity(field(node, "quantity").value_or("1"));
            if (auto category = field(node, "category"); category && !category->empty()) m["category"] = *category;
            // Not read through field, because an empty attribute would end the search there. Here
            // each child is tried in turn until one has text.
            std::optional<std::string> description = attribute(node, "description");
            for (const char* child : {"description", "details", "info", "observations"})
                if (!description || description->empty()) description = child_text(node, child);
            if (description && !description->empty()) m["description"] = *description;
            // The first material of an interval creates its list. Intervals such as 1000 are kept
            // too, although generate_plans_from_manual reads only 250 and 500.
            auto& list = out[*interval];
            if (list.is_null()) list = Json::array();
            list.push_back(std::move(m));
            return true;
        }
    } walker(out);
    doc.traverse(walker);
    return out;
}

// Reads the text line by line, with the last interval heading seen deciding where a material goes.
// After "Revisão 250 h", the line "- Filtro de óleo P/N: AB-12 2 un" adds to 250 an item with
// reference "AB-12", quantity 2 and unit "un".
MaterialsByInterval extract_from_text(const std::string& content) {
    MaterialsByInterval out{{250, Json::array()}, {500, Json::array()}};
    // Compared with the folded line and found inside words too, so "lubr" covers both
    // "lubrificante" and "lubrificação".
    static const std::vector<std::string_view> keywords{"\xC3\xB3leo", "lubr", "filtro", "graxa",
                                                        "hidr\xC3\xA1ulico"};
    std::optional<int64_t> current;
    std::istringstream in(content);
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = text::trim(raw);
        if (line.empty()) continue;
        std::string folded = fold(line);
        // A line that names an interval only switches the heading; it is not read as a material,
        // whatever else it holds.
        if (is_interval_heading(folded, "250")) {
            current = 250;
            continue;
        }
        if (is_interval_heading(folded, "500")) {
            current = 500;
            continue;
        }
        // Lines before the first heading have no interval to go to.
        if (!current) continue;
        bool is_material = std::any_of(keywords.begin(), keywords.end(),
                                       [&](std::string_view k) { return folded.find(k) != std::string::npos; });
        if (!is_material) continue;
        // These values stand when the line states no reference or quantity. The name and
        // description come from the original line, so their capitals survive the folding.
        Json item = {{"name", item_name(line)}, {"reference", nullptr}, {"quantity", 1.0}, {"unit", "un"},
                     {"description", line}};
        if (auto ref = reference_in(line, folded)) item["reference"] = *ref;
        if (auto q = quantity_in(folded)) {
            item["quantity"] = q->first;
            item["unit"] = q->second;
        }
        out[*current].push_back(std::move(item));
    }
    return out;
}

// Gives an empty string when the document cannot be opened, needs a password or holds no text, as
// with scanned pages. The caller then proposes the default materials.
std::string pdf_text(const fs::path& path) {
    // Damaged manuals are common; poppler's complaints about them are no news to anyone.
    static const bool quiet = [] {
        poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr);
        return true;
    }();
    (void)quiet;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path.string()));
    if (!doc || doc->is_locked()) return "";
    std::string out;
    int pages = std::min(doc->pages(), kMaxPdfPages);
    // Both limits bound the work on a huge manual: the page count is capped beforehand, and
    // reading stops once the text has reached its size.
    for (int i = 0; i < pages && out.size() < kMaxTextBytes; ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) continue;
        auto bytes = page->text().to_utf8();
        if (!out.empty()) out += '\n';
        // Takes only what still fits. With a limit of 100 and 91 bytes held, counting the line
        // break, a page adds at most 9. The inner min keeps the unsigned subtraction from wrapping
        // around.
        out.append(bytes.data(), std::min(bytes.size(), kMaxTextBytes - std::min(out.size(), kMaxTextBytes)));
    }
    // Pages without text still leave line breaks behind, so the trimmed text decides whether there
    // is anything to read.
    return text::trim(out).empty() ? "" : out;
}

// The extension alone picks the reader, in any case. A path that is no regular file, an oversized
// XML or another extension gives an empty map instead of an error.
MaterialsByInterval extract_materials_from_document(const fs::path& path) {
    std::string ext = text::ascii_lower(path.extension().string());
    // With an error_code the filesystem calls report failure through it instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    if (ext == ".xml") {
        auto size = fs::file_size(path, ec);
        // Checked before reading, because the whole file is then held in memory.
        if (ec || size > kMaxXmlBytes) return {};
        std::ifstream in(path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return extract_from_xml_text(content);
    }
    if (ext == ".pdf") {
        std::string content = pdf_text(path);
        if (content.empty()) return {};
        return extract_from_text(content);
    }
    return {};
}

Json generate_plans_from_manual(const Equipment& e, const fs::path& manual) {
    const std::string base = "Planos gerados automaticamente a partir de manual do fabricante anexado. Fonte: " +
                             manual.filename().string() + ".";
    auto extracted = extract_materials_from_document(manual);
    Json plans = Json::array();
    for (int64_t hours : {250, 500}) {
        auto it = extracted.find(hours);
        // Decided for each interval on its own: a manual that lists parts only for 250 hours gives
        // that plan its materials, while the 500 hour plan takes the default ones. The description
        // says which of the two was used.
        bool from_document = it != extracted.end() && it->second.is_array() && !it->second.empty();
        plans.push_back(proposed_plan(e, hours,
                             base + (from_document ? " (Materiais extraídos do documento)" : " (Materiais heurísticos)"),
                             from_document ? it->second : default_materials(e, hours)));
    }
    return plans;
}

// Uses nothing but the equipment's own fields and fixed texts. The material lists are empty, so
// plans stored as they come from here have actions but no materials.
Json generate_plans_via_internet(const Equipment& e) {
    const std::string base = "Planos gerados automaticamente via heurística/IA (sem garantia de fabricante).";
    return Json::array({proposed_plan(e, 250, base + " Inclui lubrificação e trocas básicas.", Json::array()),
                        proposed_plan(e, 500, base + " Inclui inspeções complementares e verificação do sistema hidráulico.",
                             Json::array())});
}

// Looks at the files directly in the folder, not in its subfolders. A missing folder and one
// without a usable file are both a 400, with different messages.
fs::path latest_manual(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw http::HttpError(400, "Nenhum manual anexado para este equipamento");
    std::optional<fs::path> newest;
    fs::file_time_type newest_time{};
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        auto t = entry.last_write_time(ec);
        // A file whose time cannot be read, for example one removed meanwhile, is passed over
        // rather than failing the search.
        if (ec) continue;
        // The comparison is strict, so of files with equal times the first one listed stays; the
        // directory's listing order is unspecified.
        if (!newest || t > newest_time) {
            newest = entry.path();
            newest_time = t;
        }
    }
    if (!newest) throw http::HttpError(400, "Nenhum manual disponível no diretório");
    return *newest;
}

Proposal propose(db::Session& db, TenantId tenant, const std::string& root, int64_t equipment_id,
                 const std::string& mode) {
    Equipment e = Equipment::from_row(equipment::require(db, tenant, equipment_id));
    std::string m = text::lower(mode);
    if (m != "manual" && m != "internet") throw http::HttpError(400, "Modo inválido. Use 'manual' ou 'internet'.");
    if (m == "manual") {
        // Kept outside the try so that the 400 for a missing manual reaches the caller as it is;
        // inside, it would be turned into a 500.
        auto manual = latest_manual(stored_files::folder(root, stored_files::kManuals, tenant, equipment_id));
        try {
            return {e, generate_plans_from_manual(e, manual)};
        } catch (const std::exception& ex) {
            throw http::HttpError(500, std::string("Erro ao gerar planos a partir do manual: ") + ex.what());
        }
    }
    try {
        return {e, generate_plans_via_internet(e)};
    } catch (const std::exception& ex) {
        throw http::HttpError(500, std::string("Erro ao gerar planos via internet/IA: ") + ex.what());
    }
}

// Works on its own copy of the plans and returns it. Each material gains "material_id", null when
// the tenant has none registered under its reference or name. store does not read this key and
// matches the materials again.
Json with_linked_materials(db::Session& db, TenantId tenant, Json specs) {
    auto reg = registered_materials(db, tenant, specs);
    for (auto& s : specs)
        for (auto& m : s["materials"]) {
            auto id = linked_material(reg, m);
            m["material_id"] = id ? Json(*id) : Json(nullptr);
        }
    return specs;
}

// Saves the plans for `e`; an "equipment_id" inside a plan is not used. Returns the new ids in the
// order of `specs`.
std::vector<int64_t> store(db::Session& db, TenantId tenant, const Equipment& e, const Json& specs) {
    // One lookup serves all the plans, made before anything is inserted.
    auto reg = registered_materials(db, tenant, specs);
    std::vector<int64_t> ids;
    for (const auto& s : specs) {
        // Each plan is a transaction of its own, with its actions and materials. When one fails,
        // its rows are rolled back and the error ends the call, but plans committed before it stay
        // stored and their ids are not returned.
        try {
            std::string name = json_text(s, "name");
            std::string type = json_text(s, "type");
            std::string interval_type = json_text(s, "interval_type");
            std::string priority = json_text(s, "priority");
            // A checklist that is missing or null is stored as an object with an empty "items"
            // array.
            Json checklist = s.contains("checklist_template") && !s["checklist_template"].is_null()
                                 ? s["checklist_template"]
                                 : Json{{"items", Json::array()}};
            // Inserted first because the actions and materials need its id. The interval is read
            // as a double and cut to a whole number, so 250.9 is stored as 250; a missing one
            // becomes 250.
            int64_t plan_id = db.insert(
                models::maintenance_plans,
                {{"name", name.empty() ? "Plano " + e.prefix : name},
                 {"equipment_id", e.id},
                 {"type", type.empty() ? "Preventiva" : type},
                 {"interval_type", interval_type.empty() ? "Horímetro" : interval_type},
                 {"interval_value", static_cast<int64_t>(json_or<double>(s, "interval_value", 250))},
                 {"description", s.contains("description") ? db::Value(json_text(s, "description")) : db::Value()},
                 {"checklist_template", models::maintenance_plans.coerce(*models::maintenance_plans.column("checklist_template"), checklist).value_or(db::Value())},
                 {"is_active", true},
                 {"estimated_hours", json_or<double>(s, "estimated_hours", 4.0)},
                 {"priority", priority.empty() ? "Normal" : priority},
                 {"tenant_id", tenant}});
            std::vector<std::vector<std::pair<std::string, db::Value>>> actions;
            for (const auto& a : s.value("actions", Json::array())) {
                std::string description = json_text(a, "description");
                std::string action_type = json_text(a, "action_type");
                std::vector<std::pair<std::string, db::Value>> row{
                    {"plan_id", plan_id},
                    {"description", description.empty() ? "Ação" : description},
                    {"action_type", action_type.empty() ? "Inspeção" : action_type},
                    {"sequence_order", json_or<int64_t>(a, "sequence_order", 1)},
                    {"requires_specialist", json_or<bool>(a, "requires_specialist", false)}};
                // -1 stands for not given. Zero is a real value and is stored; a negative one
                // leaves the column out of the insert.
                if (auto m = json_or<int64_t>(a, "estimated_time_minutes", -1); m >= 0)
                    row.emplace_back("estimated_time_minutes", m);
                if (auto notes = json_text(a, "safety_notes"); !notes.empty()) row.emplace_back("safety_notes", notes);
                actions.push_back(std::move(row));
            }
            for (auto& row : actions) db.insert(models::maintenance_plan_actions, row);
            for (const auto& m : s.value("materials", Json::array())) {
                auto material_id = linked_material(reg, m);
                // A material that is not registered is left out of the stored plan without an
                // error, since the row needs a material's id.
                if (!material_id) continue;
                std::string unit = json_text(m, "unit");
                db.insert(models::maintenance_plan_materials,
                          {{"plan_id", plan_id},
                           {"material_id", *material_id},
                           {"quantity", json_or<double>(m, "quantity", 1.0)},
                           {"unit", unit.empty() ? "un" : unit},
                           {"is_critical", json_or<bool>(m, "is_critical", false)}});
            }
            db.commit();
            // Added only after the commit, so the list holds no id of a plan that was rolled back.
            ids.push_back(plan_id);
        } catch (const std::exception& ex) {
            db.rollback();
            // An HttpError carries its message in detail(), other exceptions in what(). Either way
            // the caller gets a 500.
            const auto* http_error = dynamic_cast<const http::HttpError*>(&ex);
            throw http::HttpError(500, std::string("Erro ao salvar plano gerado: ") +
                                           (http_error ? http_error->detail() : std::string(ex.what())));
        }
    }
    return ids;
}

}  // namespace zorv::plan_generator
