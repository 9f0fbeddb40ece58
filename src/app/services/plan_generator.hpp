#pragma once
// Preventive plans proposed for an equipment: the 250 h and 500 h services with their
// standard task lists and, from the manufacturer's manual (PDF or XML), the materials of
// each service. The generator only reads the equipment and the manual file; it answers
// proposed plans, which `store` saves as ordinary plans.
//
// Reading a manual never fails on its content: a file that cannot be read (corrupt,
// truncated, scanned without text, an XML with a document type or entities) simply yields
// no materials, and the standard materials are proposed instead. PDF text is read from at
// most kMaxPdfPages pages and kMaxTextBytes bytes; an XML manual above kMaxXmlBytes is
// not read.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"

namespace zorv::plan_generator {

inline constexpr int kMaxPdfPages = 300;
inline constexpr std::size_t kMaxTextBytes = 8u << 20;
inline constexpr std::uintmax_t kMaxXmlBytes = 16u << 20;

// The equipment fields the plans are named and equipped from.
struct Equipment {
    int64_t id = 0;
    std::string name;
    std::string prefix;
    std::string manufacturer;
    std::string model;
    std::string category;  // empty when the equipment has none
    static Equipment from_row(const db::Row& row);
};

// Materials listed per service interval (hours).
using MaterialsByInterval = std::map<int64_t, Json>;

// Materials of a manual by the extension of its name: ".xml" and ".pdf" are read, every
// other file gives nothing.
MaterialsByInterval extract_materials_from_document(const std::filesystem::path& path);
MaterialsByInterval extract_from_xml_text(const std::string& xml);
MaterialsByInterval extract_from_text(const std::string& text);
// The text of a PDF's pages joined by line breaks ("" when it has none or cannot be read).
std::string pdf_text(const std::filesystem::path& path);

Json default_actions(int64_t hours);
Json default_materials(const Equipment& e, int64_t hours);

// The two proposed plans, 250 h first.
Json generate_plans_from_manual(const Equipment& e, const std::filesystem::path& manual);
Json generate_plans_via_internet(const Equipment& e);

// The newest regular file of the equipment's manuals folder; 400 "Nenhum manual anexado
// para este equipamento" without a folder, 400 "Nenhum manual disponível no diretório"
// when it holds no file.
std::filesystem::path latest_manual(const std::filesystem::path& folder);

// Each proposed plan's materials with the id of the tenant's registered material it names
// (by reference, else by name), "material_id": null when none: what `store` would link.
Json with_linked_materials(db::Session& db, TenantId tenant, Json specs);

// The two proposed plans for the tenant's equipment in `mode` ("manual" or "internet",
// any case), the manual read from root's manuals folder of the equipment. Refusals: 404
// "Equipamento não encontrado", 400 "Modo inválido. Use 'manual' ou 'internet'.", the
// folder refusals of latest_manual, 500 "Erro ao gerar planos a partir do manual: {error}"
// and 500 "Erro ao gerar planos via internet/IA: {error}".
struct Proposal {
    Equipment equipment;
    Json specs;
};
Proposal propose(db::Session& db, TenantId tenant, const std::string& root, int64_t equipment_id,
                 const std::string& mode);

// Saves the proposed plans as plans of the tenant, one commit per plan; answers their ids.
// Materials not registered in the tenant's warehouse are skipped. A failure rolls back the
// plan being saved (those saved before it stay) and throws 500 "Erro ao salvar plano
// gerado: {error}".
std::vector<int64_t> store(db::Session& db, TenantId tenant, const Equipment& e, const Json& specs);

}  // namespace zorv::plan_generator
