/*
 * Keeps a tenant's employee records and gives them out as JSON or as a badge PDF. Functions that
 * receive an employee id go through require_employee, which throws a 404 when the tenant has no
 * such row. Creating and updating commit first and then read the row again, so the answer shows
 * what was stored. Matricula numbers run in one sequence over all tenants, and create_employee
 * leans on the database's unique rule to settle clashes.
 */
#include "app/services/employees.hpp"

#include "app/database/connection.hpp"
#include "app/http/errors.hpp"
#include "app/models/hr.hpp"
#include "app/models/tool_crib.hpp"
#include "app/services/printing/documents.hpp"
#include "app/utils/text.hpp"

namespace zorv::employees {

namespace {

const db::Table& T() { return models::employees; }

// Recognises a clash from the lower-cased error text, which has to mention an integrity error, a
// uniqueness breach and matricula. A clash that does not mention matricula fails the last test, so
// create_employee does not retry it.
bool is_matricula_taken(const db::DatabaseError& e) {
    std::string msg = text::ascii_lower(e.what());
    if (msg.find("integrityerror") == std::string::npos) return false;
    if (msg.find("unique") == std::string::npos && msg.find("duplicate") == std::string::npos) return false;
    return msg.find("matricula") != std::string::npos;
}

bool is_reference_failure(const db::DatabaseError& e) {
    std::string msg = text::ascii_lower(e.what());
    return msg.find("integrityerror") != std::string::npos &&
           (msg.find("foreign key") != std::string::npos || msg.find("referenced") != std::string::npos);
}

}  // namespace

// Gives the highest number plus one, or kStartMatricula when the table holds none or only lower
// ones. Nothing is reserved, so two callers can get the same answer until one of them commits.
int64_t next_matricula(db::Session& db) {
    // The sequence is one for every tenant: this read spans them all.
    std::optional<int64_t> highest;
    for (const auto& r : db.query_across_tenants("SELECT MAX(matricula) FROM employees"))
        if (auto n = r.at(0).as_int(); n && (!highest || *n > *highest)) highest = n;
    if (highest && *highest >= models::kStartMatricula) return *highest + 1;
    return models::kStartMatricula;
}

db::Row require_employee(db::Session& db, TenantId tenant, int64_t employee_id) {
    auto row = db.find(T(), employee_id, tenant);
    if (!row) throw http::HttpError(404, "Funcionário não encontrado");
    return *row;
}

Json employee_json(const db::Row& e) {
    return T().row_json(e, {"id", "matricula", "name", "corporate_email", "personal_email", "phone",
                            "emergency_contact_name", "emergency_contact_phone", "emergency_contact_relation",
                            "labor_type", "sector", "role", "initial_salary", "is_active", "created_at", "updated_at"});
}

// Names the same columns as employee_json; a column added to one belongs in the other too, or the
// schema stops describing the answer.
Json employee_schema() {
    return T().row_schema({"id", "matricula", "name", "corporate_email", "personal_email", "phone", "emergency_contact_name",
                           "emergency_contact_phone", "emergency_contact_relation", "labor_type", "sector", "role",
                           "initial_salary", "is_active", "created_at", "updated_at"});
}

Json employee_list_schema() { return {{"type", "array"}, {"items", employee_schema()}}; }

Json list_employees(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, bool active_only) {
    std::string sql = T().select_all() + " WHERE tenant_id = ?";
    db::Params params{tenant};
    if (active_only) {
        sql += " AND is_active = ?";
        params.emplace_back(true);
    }
    // The fixed order makes skip and limit cut consistent pages. Values are bound in the order of
    // the question marks, so limit goes before skip. A negative limit becomes 0 and gives an empty
    // list; a negative skip starts at the first row.
    sql += " ORDER BY id LIMIT ? OFFSET ?";
    params.emplace_back(std::max<int64_t>(limit, 0));
    params.emplace_back(std::max<int64_t>(skip, 0));
    Json out = Json::array();
    for (const auto& row : db.query(sql, params)) out.push_back(employee_json(row));
    return out;
}

Json employee_by_matricula(db::Session& db, TenantId tenant, int64_t matricula) {
    auto row = db.query(T().select_all() + " WHERE tenant_id = ? AND matricula = ?", {tenant, matricula}).first();
    if (!row) throw http::HttpError(404, "Funcionário não encontrado");
    return employee_json(*row);
}

Json create_employee(db::Session& db, TenantId tenant, const schemas::Columns& fields) {
    schemas::Columns row = fields;
    row.emplace_back("is_active", true);
    row.emplace_back("tenant_id", tenant);
    row.emplace_back("matricula", db::Value());
    // Remembered so that each attempt overwrites the number in place instead of adding a second
    // matricula column.
    const size_t slot = row.size() - 1;
    // Two creations at once may compute the same number; the unique rule refuses the
    // later one, which takes the number after the one it lost.
    int64_t refused = 0;
    constexpr int kAttempts = 200;
    for (int attempt = 1;; ++attempt) {
        // If n was refused and the read still answers n, the second term gives n + 1, so no
        // refused number is tried twice.
        int64_t number = std::max(next_matricula(db), refused + 1);
        row[slot].second = number;
        try {
            int64_t id = db.insert(T(), row);
            db.commit();
            return employee_json(require_employee(db, tenant, id));
        } catch (const db::DatabaseError& e) {
            // Other errors, and a clash on the 200th attempt, go to the caller. Otherwise the
            // failed transaction is rolled back before the next read.
            if (!is_matricula_taken(e) || attempt >= kAttempts) throw;
            db.rollback();
            refused = number;
        }
    }
}

Json update_employee(db::Session& db, TenantId tenant, int64_t employee_id, const schemas::Columns& changes) {
    // This check ties the id to the tenant, because the update below is given the id alone.
    require_employee(db, tenant, employee_id);
    schemas::Columns row = changes;
    row.emplace_back("updated_at", local_now());
    db.update(T(), employee_id, row);
    db.commit();
    return employee_json(require_employee(db, tenant, employee_id));
}

void delete_employee(db::Session& db, TenantId tenant, int64_t employee_id) {
    require_employee(db, tenant, employee_id);
    constexpr const char* kHasLoans = "Funcionário possui empréstimos de ferramentas registrados e não pode ser excluído";
    if (!db.query("SELECT 1 FROM tool_loans WHERE employee_id = ? LIMIT 1", {employee_id}).empty())
        throw http::HttpError(409, kHasLoans);
    try {
        db.remove(T(), employee_id);
        db.commit();
    } catch (const db::DatabaseError& e) {
        // A loan recorded between the look and the deletion.
        if (!is_reference_failure(e)) throw;
        db.rollback();
        throw http::HttpError(409, kHasLoans);
    }
}

Badge employee_badge(db::Session& db, TenantId tenant, int64_t employee_id) {
    auto employee = require_employee(db, tenant, employee_id);
    const std::string matricula = std::to_string(employee["matricula"].int_or(0));
    if (employee["badge_code"].text_or("").empty()) {
        // Stored on first use; a GET takes the write lock only for this.
        db.rollback();
        db.set_write(true);
        // The condition on badge_code keeps a code that another request stored in the meantime;
        // the read after the commit picks up whichever one stands.
        db.exec("UPDATE employees SET badge_code = ? WHERE id = ? AND tenant_id = ? AND (badge_code IS NULL OR badge_code = '')",
                {matricula, employee_id, tenant});
        db.commit();
        employee = require_employee(db, tenant, employee_id);
    }
    Badge b;
    b.pdf = printing::generate_badge_pdf({{"name", employee["name"].text_or("")},
                                          {"role", employee["role"].text_or("")},
                                          {"badge_code", employee["badge_code"].text_or(matricula)}});
    b.file_name = "cracha_" + matricula + ".pdf";
    return b;
}

}  // namespace zorv::employees
