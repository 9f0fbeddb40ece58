/*
 * Handles password hashing and rules, session tokens, and finding the account behind a request. A
 * login token is made by create_session_token and stored with its expiry; later requests go
 * through request_token, which picks the token out, and session_user, which joins it to its
 * account and reports a state. get_user_from_request_token ties these together and hands out a
 * user just for the logged-in state. The remaining functions read settings and modules or
 * normalise company identifiers.
 */
#include "app/services/accounts.hpp"

#include "app/http/errors.hpp"
#include "app/models/admin.hpp"
#include "app/utils/crypto.hpp"
#include "app/utils/text.hpp"

namespace zorv::accounts {

// Sixteen random bytes written as 32 hex characters, the form hash_password expects back.
std::string generate_salt() { return crypto::to_hex(crypto::random_bytes(16)); }

// The salt is decoded to bytes before use, and the 32-byte result comes back as hex. Changing
// HASH_ITERATIONS or the length makes hashes already stored stop matching, because neither is kept
// with the hash.
std::string hash_password(const std::string& password, const std::string& salt_hex) {
    return crypto::pbkdf2_sha256_hex(password, crypto::from_hex(salt_hex), HASH_ITERATIONS, 32);
}

// Hashes the given password again with the stored salt. The comparison takes constant time, so its
// duration does not tell how much of the hash matched.
bool verify_password(const std::string& password, const std::string& salt_hex, const std::string& stored_hash_hex) {
    return crypto::constant_time_equals(hash_password(password, salt_hex), stored_hash_hex);
}

// The rules run in a fixed order and the first failure is returned: "abc" gets the length message,
// "abcdefgh" the one about a capital letter. The letter tests look at single bytes in the ASCII
// ranges, so "É" does not count as a capital.
std::optional<std::string> validate_password_policy(const std::string& password) {
    if (text::length(password) < 8) return "A senha deve ter pelo menos 8 caracteres";
    auto any = [&](auto pred) {
        for (char c : password)
            if (pred(static_cast<unsigned char>(c))) return true;
        return false;
    };
    if (!any([](unsigned char c) { return c >= 'A' && c <= 'Z'; })) return "A senha deve conter uma letra maiúscula";
    if (!any([](unsigned char c) { return c >= 'a' && c <= 'z'; })) return "A senha deve conter uma letra minúscula";
    if (!any([](unsigned char c) { return c >= '0' && c <= '9'; })) return "A senha deve conter um dígito";
    // A character outside this list, such as a space or "~", does not count as a symbol, though it
    // is not forbidden either.
    static const std::string symbols = "!#$%^&*()_+-={}[]:;'<>.,?/@\"";
    if (!any([](unsigned char c) { return symbols.find(static_cast<char>(c)) != std::string::npos; }))
        return "A senha deve conter um símbolo";
    return std::nullopt;
}

// Both bounds have six digits, so the result is ten characters long.
std::string generate_simple_temp_password() { return "zorv" + std::to_string(crypto::random_between(100000, 999999)); }

// An unset variable means yes. One that is set but empty, or holds another word, means no.
bool should_force_password_change() {
    const char* v = std::getenv("FORCE_PASSWORD_CHANGE");
    std::string s = text::ascii_lower(text::trim(v ? v : "true"));
    return s == "1" || s == "true" || s == "yes" || s == "on";
}

// A missing row, a null and text that is no integer all give the fallback, so a bad setting does
// not stop the caller.
int64_t get_setting_int(db::Session& db, const std::string& key, int64_t fallback) {
    auto r = db.query("SELECT value FROM system_settings WHERE key = ?", {db::Value(key)});
    if (r.empty()) return fallback;
    const auto& v = r.front().at(0);
    if (v.is_null()) return fallback;
    auto s = v.as_text();
    if (!s) return fallback;
    auto i = text::to_int(*s);
    return i ? *i : fallback;
}

SessionToken create_session_token(int64_t user_id, db::Session& db, std::optional<int> ttl_hours) {
    // An explicit argument wins over the setting, and the setting over the constant. The optional
    // is tested for presence, so a passed 0 is used as given.
    int64_t ttl = ttl_hours ? *ttl_hours : get_setting_int(db, "token_ttl_hours", TOKEN_TTL_HOURS);
    SessionToken t;
    t.user_id = user_id;
    t.token = crypto::base64url_nopad(crypto::random_bytes(32));
    // Read once, so created_at and expires_at lie exactly the lifetime apart.
    DateTime now = utc_now();
    t.expires_at = now + std::chrono::hours(ttl);
    t.id = db.insert(models::session_tokens, {{"user_id", user_id},
                                              {"token", t.token},
                                              {"created_at", now},
                                              {"expires_at", t.expires_at},
                                              {"is_revoked", false}});
    db.commit();
    return t;
}

std::optional<std::string> bearer_token(const http::Request& req) {
    auto* auth = req.headers.find("Authorization");
    // The 7 is the length of "Bearer " with its space. A header with nothing after it gives an
    // empty string, which differs from no header at all.
    if (auth && text::starts_with_icase(*auth, "Bearer ")) return text::trim(auth->substr(7));
    return std::nullopt;
}

std::optional<std::string> request_token(const http::Request& req) {
    // Presence decides here, not content: an empty bearer token is returned and the cookie is not
    // tried. get_user_from_request_token then turns the empty text away.
    if (auto b = bearer_token(req)) return b;
    if (auto c = req.cookie("auth_token")) return c;
    if (auto q = req.query_value("token")) return q;
    return std::nullopt;
}

TokenUser session_user(db::Session& db, const std::string& token) {
    // Built once from the model, so the row holds the users columns alone and follows the model
    // when a column is added.
    static const std::string sql = [] {
        std::string cols;
        for (const auto& c : models::users.columns()) cols += (cols.empty() ? "u." : ", u.") + c.name;
        return "SELECT " + cols +
               " FROM session_tokens s JOIN users u ON u.id = s.user_id"
               " WHERE s.token = ? AND s.is_revoked = ? AND s.expires_at >= ?";
    }();
    // Both queries use these three values, so their placeholders must stay in the same order. A
    // session expiring at this very moment still counts as valid.
    const db::Params params{db::Value(token), db::Value(false), db::Value(utc_now())};
    TokenUser out;
    out.user = db.query(sql, params).first();
    if (!out.user) {
        // Refused either way; only the answer's wording tells the two apart.
        bool session = !db.query("SELECT user_id FROM session_tokens WHERE token = ? AND is_revoked = ? AND expires_at >= ?",
                                 params)
                            .empty();
        out.state = session ? TokenUser::State::NoUser : TokenUser::State::UnknownToken;
        return out;
    }
    // An account set inactive loses its open sessions at once: a token alone must not
    // keep working for someone the administrators switched off.
    out.state = (*out.user)["is_active"].bool_or(true) ? TokenUser::State::LoggedIn : TokenUser::State::Inactive;
    return out;
}

std::optional<db::Row> user_for_token(db::Session& db, const std::string& token) { return session_user(db, token).user; }

std::optional<db::Row> get_user_from_request_token(const http::Request& req, db::Session& db) {
    auto token = request_token(req);
    if (!token || token->empty()) return std::nullopt;
    auto found = session_user(db, *token);
    // session_user also fills in the row of an inactive account, so the state has to be checked
    // and not just whether a user is there.
    if (found.state != TokenUser::State::LoggedIn) return std::nullopt;
    return found.user;
}

std::optional<std::string> validate_cpf_cnpj(const std::string& raw) {
    // Punctuation is stripped first, so a formatted number comes back as bare digits.
    std::string d = text::digits_only(raw);
    if (d.size() == 11 || d.size() == 14) return d;
    return std::nullopt;
}

// "7" and "Obra 0007" both become "007", while "000" and "1000" are refused with 400.
std::optional<std::string> normalize_company_code(const std::optional<std::string>& code) {
    if (!code) return std::nullopt;
    std::string d = text::digits_only(*code);
    if (d.empty()) return std::nullopt;
    // Leading zeros don't count; a long run of digits is simply out of range.
    size_t nz = d.find_first_not_of('0');
    std::string sig = nz == std::string::npos ? "0" : d.substr(nz);
    // More than four significant digits are replaced by 10000, which the range check refuses, so
    // std::stoll is not given a number too long to hold.
    long long n = sig.size() > 4 ? 10000 : std::stoll(sig);
    if (n < 1 || n > 999) throw http::HttpError(400, "Código de Obra/Empresa deve ser de 001 a 999");
    char buf[8];
    std::snprintf(buf, sizeof buf, "%03lld", n);
    return std::string(buf);
}

std::vector<std::string> active_modules(db::Session& db) {
    std::vector<std::string> out;
    for (const auto& r : db.query("SELECT name FROM modules WHERE is_active = ? ORDER BY id", {db::Value(true)}))
        out.push_back(r.at(0).text_or());
    return out;
}

}  // namespace zorv::accounts
