#include "app/services/idempotency.hpp"

#include "app/database/session.hpp"
#include "app/models/idempotency.hpp"
#include "app/services/accounts.hpp"
#include "app/settings.hpp"
#include "app/utils/crypto.hpp"

namespace zorv::idempotency {

namespace {

bool applies(const http::Request& req, std::string& key) {
    if (req.path.rfind("/api/", 0) != 0) return false;
    const std::string& m = req.method;
    if (m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE") return false;
    auto* k = req.headers.find("X-Idempotency-Key");
    if (!k || k->empty()) return false;
    key = *k;
    return true;
}

// Drops bytes that are not valid UTF-8.
std::string utf8_only(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

http::Response handle(db::Database& database, db::GroupInsert& records, http::Request& req, const Next& next) {
    std::string key;
    if (!applies(req, key)) return next(req);

    std::string body_hash = crypto::sha256_hex(req.body);
    std::string method = req.method;

    // Answers are bound to the caller: the same key sent by another login (or by no
    // login) runs on its own instead of receiving someone else's stored answer.
    std::optional<int64_t> caller;
    {
        db::Session s(database, std::nullopt, false);
        if (auto token = accounts::request_token(req); token && !token->empty())
            if (auto user = accounts::user_for_token(s, *token)) caller = (*user)["id"].as_int();
        std::string sql =
            "SELECT status_code, response_body FROM idempotency_records WHERE key = ? AND method = ? AND path = ? AND "
            "body_hash = ? AND ";
        db::Params params{db::Value(key), db::Value(method), db::Value(req.path), db::Value(body_hash)};
        if (caller) {
            sql += "user_id = ?";
            params.emplace_back(*caller);
        } else {
            sql += "user_id IS NULL";
        }
        sql += " ORDER BY id LIMIT 1";
        auto found = s.query(sql, params).first();
        s.rollback();
        if (found) {
            http::Response r;
            r.status = static_cast<int>((*found)["status_code"].int_or(200));
            r.body = (*found)["response_body"].text_or("");
            r.headers.set("Content-Type", "application/json");
            return r;
        }
    }

    http::Response res = next(req);

    try {
        records.insert({{"key", key},
                        {"method", method},
                        {"path", req.path},
                        {"body_hash", body_hash},
                        {"status_code", res.status},
                        {"response_body", utf8_only(res.body)},
                        {"created_at", local_now()},
                        {"user_id", db::Value(caller)}});
    } catch (const std::exception& e) {
        console(std::string("⚠️ Falha ao salvar idempotência: ") + e.what());
    }
    return res;
}

}  // namespace zorv::idempotency
