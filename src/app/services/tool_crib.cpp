/*
 * Looks up employees and tools by scanned code, lends materials and takes them back, keeping stock
 * and loans in step. Lending lowers the stock and inserts an "Aberto" loan in one transaction;
 * returning closes that loan and raises the stock in another. In both, a conditional UPDATE makes
 * the decision and its affected-row count tells whether it succeeded, so the checks before it only
 * serve to give clearer errors. Failures reach the caller as HttpError with a 404 or 400 status.
 */
#include "app/services/tool_crib.hpp"

#include "app/http/errors.hpp"
#include "app/models/tool_crib.hpp"
#include "app/models/warehouse.hpp"

namespace zorv::tool_crib {

// An unknown badge, an inactive employee and another tenant's badge all give the same 404.
Json employee_by_badge(db::Session& db, TenantId tenant, const std::string& code) {
    auto row = db.query("SELECT id, name, role, badge_code FROM employees WHERE tenant_id = ? AND badge_code = ? AND "
                        "is_active = ? LIMIT 1",
                        {tenant, code, true})
                   .first();
    if (!row) throw http::HttpError(404, "Funcionário não encontrado ou inativo");
    return row->to_json();
}

// One material's code may equal another's barcode. If "123" is the barcode of material 9 and the
// code of material 4, the CASE ranks 9 first; the id only breaks ties within a rank.
Json tool_by_code(db::Session& db, TenantId tenant, const std::string& code) {
    auto row = db.query("SELECT id, code, name, current_stock FROM materials WHERE tenant_id = ? AND is_active = ? AND "
                        "(barcode = ? OR code = ?) ORDER BY CASE WHEN barcode = ? THEN 0 ELSE 1 END, id LIMIT 1",
                        {tenant, true, code, code, code})
                   .first();
    if (!row) throw http::HttpError(404, "Ferramenta não encontrada");
    return models::materials.row_json(*row, {"id", "code", "name", "current_stock"});
}

int64_t create_loan(db::Session& db, TenantId tenant, const schemas::LoanInput& in) {
    if (db.query("SELECT 1 FROM employees WHERE id = ? AND tenant_id = ?", {in.employee_id, tenant}).empty())
        throw http::HttpError(404, "Funcionário não encontrado");
    if (db.query("SELECT 1 FROM materials WHERE id = ? AND tenant_id = ?", {in.material_id, tenant}).empty())
        throw http::HttpError(404, "Material não encontrado");
    // The stock is lowered only while it covers the quantity, in one statement: two loans
    // of the last unit at once lend it once.
    int64_t taken = db.exec(
        "UPDATE materials SET current_stock = current_stock - ? WHERE id = ? AND tenant_id = ? AND current_stock >= ?",
        {in.quantity, in.material_id, tenant, in.quantity});
    // No row changed means the stock did not cover the quantity, for example 3 in stock and 5
    // requested. Nothing was lowered, and the rollback ends the transaction before the error is
    // thrown.
    if (taken == 0) {
        db.rollback();
        throw http::HttpError(400, "Estoque insuficiente");
    }
    // Inserted before the commit that also covers the stock change, so neither is stored without
    // the other.
    int64_t id = db.insert(models::tool_loans, {{"employee_id", in.employee_id},
                                                {"material_id", in.material_id},
                                                {"quantity", in.quantity},
                                                {"notes", db::Value(in.notes)},
                                                {"status", "Aberto"},
                                                {"loan_date", local_now()},
                                                {"tenant_id", tenant}});
    db.commit();
    return id;
}

void return_loan(db::Session& db, TenantId tenant, int64_t loan_id, const schemas::ReturnInput& in) {
    // Finds the loan whatever its status; whether it is still open is decided by the UPDATE below.
    auto loan = db.find(models::tool_loans, loan_id, tenant);
    if (!loan) throw http::HttpError(404, "Empréstimo não encontrado");
    std::string notes = (*loan)["notes"].text_or("");
    // Without a return note the original value is written back, so null notes stay null instead of
    // becoming an empty string. With one, notes "Riscada" and return note "ok" become "Riscada", a
    // line break and "Devolução: ok".
    bool add_note = in.notes && !in.notes->empty();
    if (add_note) notes += "\nDevolução: " + *in.notes;
    // Only an open loan is closed, in one statement: of two returns at once, one closes
    // it and raises the stock; the other finds it returned.
    int64_t closed = db.exec(
        "UPDATE tool_loans SET status = 'Devolvido', return_date = ?, notes = ? WHERE id = ? AND tenant_id = ? AND "
        "status = 'Aberto'",
        {local_now(), add_note ? db::Value(notes) : (*loan)["notes"], loan_id, tenant});
    // The loan was found above, so no changed row means it was no longer "Aberto". Leaving here
    // keeps the stock from being raised a second time.
    if (closed == 0) {
        db.rollback();
        throw http::HttpError(400, "Este empréstimo já foi devolvido");
    }
    // Puts back the quantity recorded on the loan, not one sent with the return, and counts a
    // missing quantity as 1. The material id comes from the loan already matched to the tenant.
    db.exec("UPDATE materials SET current_stock = current_stock + ? WHERE id = ?",
            {(*loan)["quantity"].double_or(1.0), (*loan)["material_id"]});
    db.commit();
}

Json open_loans(db::Session& db, TenantId tenant, int64_t employee_id) {
    // The LEFT JOIN keeps a loan listed even when its material row is gone; its name and code are
    // then null. Oldest loans come first.
    auto rows = db.query(
        "SELECT l.id, m.name AS material_name, l.quantity, l.loan_date, m.code FROM tool_loans l LEFT JOIN materials m "
        "ON m.id = l.material_id WHERE l.tenant_id = ? AND l.employee_id = ? AND l.status = 'Aberto' ORDER BY l.loan_date, "
        "l.id",
        {tenant, employee_id});
    Json out = Json::array();
    const auto& loans = models::tool_loans;
    for (const auto& r : rows) {
        Json item = Json::object();
        item["id"] = r["id"].to_json();
        item["material_name"] = r["material_name"].to_json();
        // Quantity and date are formatted through the tool_loans column definitions; the joined
        // material fields do not belong to that model and are converted directly.
        item["quantity"] = loans.column_json(*loans.column("quantity"), r["quantity"]);
        item["loan_date"] = loans.column_json(*loans.column("loan_date"), r["loan_date"]);
        item["code"] = r["code"].to_json();
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace zorv::tool_crib
