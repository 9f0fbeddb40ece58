/*
 * Wraps OpenSSL's random source, digests and encodings in functions over std::string, which holds
 * raw bytes or text depending on the function. The digest functions pass their bytes through
 * to_hex, so callers get lowercase hex. No state is kept here between calls.
 */
#include "app/utils/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace zorv::crypto {

std::string random_bytes(size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

std::string to_hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        // High four bits first: byte 0xAF gives 'a', then 'f'.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string from_hex(std::string_view hex) {
    // Odd length or a non-hex character gives an empty string, the same answer as for empty input.
    // Both letter cases are accepted.
    if (hex.size() % 2) return {};
    auto val = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int h = val(hex[i]), l = val(hex[i + 1]);
        if (h < 0 || l < 0) return {};
        out += static_cast<char>(h * 16 + l);
    }
    return out;
}

std::string base64url_nopad(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes. Four bytes need 9; the call returns 8, and dropping "==" leaves 6.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    for (auto& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return to_hex(std::string_view(reinterpret_cast<char*>(md), len));
}

// length counts raw bytes, so the returned hex is twice as long: 32 gives 64 characters.
std::string pbkdf2_sha256_hex(std::string_view password, std::string_view salt, int iterations, size_t length) {
    std::string out(length, '\0');
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                      EVP_sha256(), static_cast<int>(length), reinterpret_cast<unsigned char*>(out.data()));
    return to_hex(out);
}

long long random_between(long long lo, long long hi) {
    unsigned long long range = static_cast<unsigned long long>(hi - lo) + 1;
    // The largest usable multiple of range; draws at or above it are repeated, so every remainder
    // is equally likely. For range 10 the limit ends in 610 and the top six values are redrawn. lo
    // must not exceed hi, and hi - lo must fit a long long.
    unsigned long long limit = ~0ULL - (~0ULL % range);
    while (true) {
        unsigned long long v = 0;
        RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
        if (v < limit) return lo + static_cast<long long>(v % range);
    }
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp needs equal lengths. Its time does not depend on where the bytes differ, so
    // only a length mismatch returns early.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace zorv::crypto
