/*
 * Hashes bytes piece by piece in one OpenSSL context, which the constructor starts, update feeds
 * and hex_digest finalises. The order matters: once hex_digest has run, the context takes no
 * further input.
 */
#include "tiles/system/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace tavelorn {

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    // Both fail only when the library cannot allocate its context.
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        throw std::bad_alloc();
    }
}

std::string Sha256::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) throw std::bad_alloc();
    constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte goes first, so 0x0a becomes "0a" and the 32 digest bytes give
        // 64 digits.
        hex.push_back(kHexDigits[digest[i] >> 4]);
        hex.push_back(kHexDigits[digest[i] & 0xf]);
    }
    return hex;
}

}  // namespace tavelorn
