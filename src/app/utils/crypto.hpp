#pragma once
#include <string>
#include <string_view>

namespace zorv::crypto {

// Cryptographically secure random bytes.
std::string random_bytes(size_t n);
std::string to_hex(std::string_view bytes);
// Empty on invalid hex.
std::string from_hex(std::string_view hex);
std::string base64url_nopad(std::string_view bytes);
std::string sha256_hex(std::string_view data);
// PBKDF2-HMAC-SHA256, hex output.
std::string pbkdf2_sha256_hex(std::string_view password, std::string_view salt, int iterations, size_t length);
// Uniform integer in [lo, hi] from the secure source.
long long random_between(long long lo, long long hi);
// Compares in time independent of where the texts differ.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace zorv::crypto
