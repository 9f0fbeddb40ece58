#pragma once
// Passwords, temporary passwords, session tokens and the current user.
#include <optional>
#include <string>

#include "app/database/session.hpp"
#include "app/http/message.hpp"

namespace zorv::accounts {

constexpr int HASH_ITERATIONS = 130000;
constexpr int TOKEN_TTL_HOURS = 24;

std::string generate_salt();
std::string hash_password(const std::string& password, const std::string& salt_hex);
bool verify_password(const std::string& password, const std::string& salt_hex, const std::string& stored_hash_hex);
// The first broken rule's message, or nothing.
std::optional<std::string> validate_password_policy(const std::string& password);
std::string generate_simple_temp_password();
bool should_force_password_change();
int64_t get_setting_int(db::Session& db, const std::string& key, int64_t fallback);

struct SessionToken {
    int64_t id = 0;
    int64_t user_id = 0;
    std::string token;
    DateTime expires_at;
};
// Makes and commits a session row.
SessionToken create_session_token(int64_t user_id, db::Session& db, std::optional<int> ttl_hours = std::nullopt);

// Token sources in order: Authorization "Bearer ", cookie auth_token, query token.
std::optional<std::string> request_token(const http::Request& req);
// The bearer token of the Authorization header ("Bearer " in any letter case), trimmed.
std::optional<std::string> bearer_token(const http::Request& req);
// What a session token stands for. A token is valid while its session is neither revoked
// nor expired; a valid token of a deactivated account no longer logs anyone in.
struct TokenUser {
    enum class State { LoggedIn, UnknownToken, NoUser, Inactive };
    State state = State::UnknownToken;
    std::optional<db::Row> user;  // the account of a valid session (also when inactive)
};
TokenUser session_user(db::Session& db, const std::string& token);
// The user row of a valid token, active or not.
std::optional<db::Row> user_for_token(db::Session& db, const std::string& token);
std::optional<db::Row> get_user_from_request_token(const http::Request& req, db::Session& db);

// 11 or 14 digits, else nothing.
std::optional<std::string> validate_cpf_cnpj(const std::string& raw);
// Nothing for blank or digit-less; "001".."999"; otherwise HttpError 400.
std::optional<std::string> normalize_company_code(const std::optional<std::string>& code);

// Names of the active modules, in catalogue order.
std::vector<std::string> active_modules(db::Session& db);

}  // namespace zorv::accounts
