// Per-user protection of stored secrets: libsodium secretbox under a key file only the user reads.
#pragma once

#include <string>

namespace platform {

// Every protected value starts with this; base64url (no padding) of nonce || secretbox follows.
// A stored value without it is a plain string.
inline constexpr const char* kProtectedPrefix = "ferno-secretbox:v1:";
inline constexpr std::size_t kProtectionKeyBytes = 32;

struct PROTECTION_RESULT {
    bool bOk = false;
    std::string strValue;   // the protected form, or the recovered text; empty on failure
    std::string strFailure; // why not, for the log; never holds the secret
};

bool IsProtectedForm(const std::string& strValue);

// Protects the text under the user's key, making the key on first need.
PROTECTION_RESULT ProtectForUser(const std::string& strPlain);

// Recovers a protected text. Never makes a key: a missing key means the value is lost.
PROTECTION_RESULT UnprotectForUser(const std::string& strProtected);

// $XDG_DATA_HOME/Quillet/ferno/key, read from the environment at every call; empty when the
// user has no data directory.
std::string GetProtectionKeyPath();

// Creates an empty file of mode 0600 if there is none, and missing directories above it with
// mode 0700, whatever the umask. An existing file is left as it is. False with the reason when
// the file is not there afterwards.
bool MakePrivateFile(const std::string& strPath, std::string* pstrFailure);

// Writes the bytes to a new file of mode 0600; fails if the name is taken.
bool WriteNewPrivateFile(const std::string& strPath, const std::string& strBytes,
                         std::string* pstrFailure);

} // namespace platform
