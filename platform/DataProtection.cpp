// Per-user protection of stored secrets through libsodium's secretbox and a 0600 key file.
#include "platform/DataProtection.h"

#include "platform/PrivateFile.h"
#include "res/Strings.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

// The key bytes, wiped when they go out of scope.
class CKey {
public:
    CKey() = default;
    ~CKey() { sodium_memzero(m_bytes, sizeof m_bytes); }
    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;
    unsigned char* Data() { return m_bytes; }

private:
    unsigned char m_bytes[kProtectionKeyBytes] = {};
};

enum class KeyState { Ok, Missing, Refused };

constexpr int kBase64Variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;

bool SodiumReady() {
    // sodium_init is safe to call from several threads; once is enough for the process.
    static const bool bReady = sodium_init() >= 0;
    return bReady;
}

bool IsAbsolute(const char* pszPath) {
    return pszPath != nullptr && pszPath[0] == '/';
}

// The XDG rule: a relative or empty XDG_DATA_HOME is ignored in favour of ~/.local/share.
std::string GetDataHome() {
    const char* pszDataHome = std::getenv("XDG_DATA_HOME");
    if (IsAbsolute(pszDataHome))
        return pszDataHome;
    const char* pszHome = std::getenv("HOME");
    if (IsAbsolute(pszHome))
        return std::string(pszHome) + "/.local/share";
    const passwd* pUser = ::getpwuid(::geteuid());
    if (pUser != nullptr && IsAbsolute(pUser->pw_dir))
        return std::string(pUser->pw_dir) + "/.local/share";
    return {};
}

ProtectionResult Failure(ProtectionFailure failure, const std::string& strKeyPath = {},
                         int nError = 0, unsigned nMode = 0) {
    ProtectionResult result;
    result.failure = failure;
    result.strKeyPath = strKeyPath;
    result.nError = nError;
    result.nMode = nMode;
    return result;
}

// The checks OpenSSH makes of a private key: a regular file of ours that no one else may open,
// in a directory no one else may write to (or they could swap the key). A key that fails them is
// refused, never repaired: someone else may have put it there.
KeyState ReadKeyFile(const std::string& strPath, CKey& key, ProtectionResult& failure) {
    PrivateFileChecks checks;
    checks.nForbiddenBits = 077;
    checks.bPrivateDirectory = true;
    checks.nMaxBytes = kProtectionKeyBytes;
    PrivateFileRead read = ReadPrivateFile(strPath, checks);
    switch (read.state) {
    case PrivateFileState::Ok:
        break;
    case PrivateFileState::Missing:
        return KeyState::Missing;
    case PrivateFileState::Symlink:
        failure = Failure(ProtectionFailure::KeySymlink, strPath);
        return KeyState::Refused;
    case PrivateFileState::NotRegular:
        failure = Failure(ProtectionFailure::KeyNotRegular, strPath);
        return KeyState::Refused;
    case PrivateFileState::NotOwned:
        failure = Failure(ProtectionFailure::KeyNotOwned, strPath);
        return KeyState::Refused;
    case PrivateFileState::TooOpen:
        failure = Failure(ProtectionFailure::KeyTooOpen, strPath, 0, read.nMode);
        return KeyState::Refused;
    case PrivateFileState::DirectoryOpen:
        failure = Failure(ProtectionFailure::KeyDirectoryOpen, GetParentDirectory(strPath), 0,
                          read.nMode);
        return KeyState::Refused;
    case PrivateFileState::TooLarge:
        failure = Failure(ProtectionFailure::KeyWrongSize, strPath);
        return KeyState::Refused;
    case PrivateFileState::Error:
        failure = Failure(ProtectionFailure::KeyError, strPath, read.nError);
        return KeyState::Refused;
    }
    if (read.strBytes.size() != kProtectionKeyBytes) {
        WipeBytes(read.strBytes);
        failure = Failure(ProtectionFailure::KeyWrongSize, strPath);
        return KeyState::Refused;
    }
    std::copy(read.strBytes.begin(), read.strBytes.end(), key.Data());
    WipeBytes(read.strBytes);
    return KeyState::Ok;
}

// The key is written whole into a temporary file of mode 0600 and then linked to its name, so
// the name never shows a partial key. link, unlike rename, never replaces: when another running
// copy got there first, its key is the one to use.
KeyState CreateKeyFile(const std::string& strPath, CKey& key, ProtectionResult& failure) {
    const std::string strDirectory = GetParentDirectory(strPath);
    if (const int nError = MakePrivateDirectories(strDirectory); nError != 0) {
        failure = Failure(ProtectionFailure::KeyError, strPath, nError);
        return KeyState::Refused;
    }
    unsigned char suffix[8];
    randombytes_buf(suffix, sizeof suffix);
    char szSuffix[sizeof suffix * 2 + 1];
    sodium_bin2hex(szSuffix, sizeof szSuffix, suffix, sizeof suffix);
    const std::string strTemporary = strDirectory + "/.key-" + szSuffix;
    randombytes_buf(key.Data(), kProtectionKeyBytes);
    std::string strBytes(reinterpret_cast<const char*>(key.Data()), kProtectionKeyBytes);
    const int nWriteError = WriteNewPrivateFile(strTemporary, strBytes);
    WipeBytes(strBytes);
    if (nWriteError != 0) {
        failure = Failure(ProtectionFailure::KeyError, strPath, nWriteError);
        return KeyState::Refused;
    }
    const int nLinked = ::link(strTemporary.c_str(), strPath.c_str());
    const int nLinkError = errno;
    ::unlink(strTemporary.c_str());
    if (nLinked == 0)
        return KeyState::Ok;
    if (nLinkError == EEXIST)
        return ReadKeyFile(strPath, key, failure);
    failure = Failure(ProtectionFailure::KeyError, strPath, nLinkError);
    return KeyState::Refused;
}

std::string EncodeBase64(const std::vector<unsigned char>& bytes) {
    std::string strText(sodium_base64_ENCODED_LEN(bytes.size(), kBase64Variant), '\0');
    sodium_bin2base64(strText.data(), strText.size(), bytes.data(), bytes.size(), kBase64Variant);
    strText.resize(std::char_traits<char>::length(strText.c_str()));
    return strText;
}

bool IsBase64UrlText(const std::string& strText) {
    return std::all_of(strText.begin(), strText.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

bool DecodeBase64(const std::string& strText, std::vector<unsigned char>& bytes) {
    // libsodium 1.0.18 reads every byte from 0x80 up as "_" (its character test works on the
    // sign-extended char), so a value with such a byte in place of "_" would still open.
    if (!IsBase64UrlText(strText))
        return false;
    bytes.resize(strText.size() / 4 * 3 + 3);
    std::size_t nLength = 0;
    // Without an end pointer libsodium rejects anything that is not base64 to the last byte.
    if (sodium_base642bin(bytes.data(), bytes.size(), strText.data(), strText.size(), nullptr,
                          &nLength, nullptr, kBase64Variant) != 0)
        return false;
    bytes.resize(nLength);
    return true;
}

} // namespace

bool IsProtectedForm(const std::string& strValue) {
    return strValue.starts_with(kProtectedPrefix);
}

std::string GetProtectionKeyPath() {
    const std::string strDataHome = GetDataHome();
    if (strDataHome.empty())
        return {};
    return strDataHome + "/" + res::kMakerKey + "/" + res::kProgramName + "/key";
}

ProtectionResult ProtectForUser(const std::string& strPlain) {
    if (!SodiumReady())
        return Failure(ProtectionFailure::CryptoUnavailable);
    const std::string strKeyPath = GetProtectionKeyPath();
    if (strKeyPath.empty())
        return Failure(ProtectionFailure::NoDataDirectory);
    CKey key;
    ProtectionResult failure;
    KeyState state = ReadKeyFile(strKeyPath, key, failure);
    if (state == KeyState::Missing)
        state = CreateKeyFile(strKeyPath, key, failure);
    if (state == KeyState::Missing)
        return Failure(ProtectionFailure::KeyMissing, strKeyPath);
    if (state != KeyState::Ok)
        return failure;

    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      strPlain.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(strPlain.data()), strPlain.size(),
                          sealed.data(), key.Data());
    ProtectionResult result;
    result.bOk = true;
    result.strValue = kProtectedPrefix + EncodeBase64(sealed);
    return result;
}

ProtectionResult UnprotectForUser(const std::string& strProtected) {
    if (!SodiumReady())
        return Failure(ProtectionFailure::CryptoUnavailable);
    std::vector<unsigned char> sealed;
    if (!IsProtectedForm(strProtected) ||
        !DecodeBase64(strProtected.substr(std::char_traits<char>::length(kProtectedPrefix)),
                      sealed) ||
        sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return Failure(ProtectionFailure::ValueDamaged);
    const std::string strKeyPath = GetProtectionKeyPath();
    if (strKeyPath.empty())
        return Failure(ProtectionFailure::NoDataDirectory);
    CKey key;
    ProtectionResult failure;
    const KeyState state = ReadKeyFile(strKeyPath, key, failure);
    if (state == KeyState::Missing)
        return Failure(ProtectionFailure::KeyMissing, strKeyPath);
    if (state != KeyState::Ok)
        return failure;

    const std::size_t nSealedText = sealed.size() - crypto_secretbox_NONCEBYTES;
    std::string strPlain(nSealedText - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(strPlain.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES, nSealedText,
                                   sealed.data(), key.Data()) != 0) {
        WipeBytes(strPlain);
        return Failure(ProtectionFailure::ValueDamaged);
    }
    ProtectionResult result;
    result.bOk = true;
    result.strValue = std::move(strPlain);
    return result;
}

} // namespace platform
