// The kept connections' key: the parts fed to SHA-256 one after another, never joined first.
#include "transfer/KeptConnectionKey.h"

#include <openssl/evp.h>

#include <memory>

// Turns a list of settings into one 32-byte binary digest by streaming them through a single
// OpenSSL context. The calls must run in the order init, updates, final; if any of them fails the
// result is empty, and the context is freed on every path.
std::string KeptConnectionKey(std::initializer_list<std::string_view> parts) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> pContext(EVP_MD_CTX_new(),
                                                                           EVP_MD_CTX_free);
    if (!pContext || EVP_DigestInit_ex(pContext.get(), EVP_sha256(), nullptr) != 1)
        return {};
    for (const std::string_view part : parts) {
        // The length and colon fix where a part ends: "ab", "c" is hashed as 2:ab1:c, but "a",
        // "bc" as 1:a2:bc.
        const std::string strLength = std::to_string(part.size()) + ":";
        if (EVP_DigestUpdate(pContext.get(), strLength.data(), strLength.size()) != 1 ||
            EVP_DigestUpdate(pContext.get(), part.data(), part.size()) != 1)
            return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (EVP_DigestFinal_ex(pContext.get(), digest, &nDigest) != 1)
        return {};
    return std::string(reinterpret_cast<const char*>(digest), nDigest);
}
