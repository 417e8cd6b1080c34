// Per-user protection of stored secrets: libsodium secretbox under a key file only the user reads.
#pragma once

#include <string>

namespace platform {

// Every protected value starts with this; base64url (no padding) of nonce || secretbox follows.
// A stored value without it is a plain string.
inline constexpr const char* kProtectedPrefix = "ferno-secretbox:v1:";
inline constexpr std::size_t kProtectionKeyBytes = 32;

// Why a protection failed; the caller words it for the user.
enum class ProtectionFailure {
    None,
    CryptoUnavailable, // libsodium could not start
    NoDataDirectory,   // the user has no data directory for the key
    KeyMissing,        // strKeyPath
    KeySymlink,        // strKeyPath
    KeyNotRegular,     // strKeyPath
    KeyNotOwned,       // strKeyPath
    KeyTooOpen,        // strKeyPath, nMode
    KeyDirectoryOpen,  // strKeyPath holds the directory, nMode its mode
    KeyWrongSize,      // strKeyPath
    KeyError,          // strKeyPath, nError
    ValueDamaged,      // not a value this key protected
};

struct ProtectionResult {
    bool bOk = false;
    std::string strValue; // the protected form, or the recovered text; empty on failure
    ProtectionFailure failure = ProtectionFailure::None;
    std::string strKeyPath;
    int nError = 0;
    unsigned nMode = 0;
};

bool IsProtectedForm(const std::string& strValue);

// Protects the text under the user's key, making the key on first need.
ProtectionResult ProtectForUser(const std::string& strPlain);

// Recovers a protected text. Never makes a key: a missing key means the value is lost.
ProtectionResult UnprotectForUser(const std::string& strProtected);

// $XDG_DATA_HOME/Quillet/ferno/key, read from the environment at every call; empty when the
// user has no data directory.
std::string GetProtectionKeyPath();

} // namespace platform
