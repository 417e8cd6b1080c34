// Per-user protection of stored secrets through libsodium's secretbox and a 0600 key file.
#include "platform/DataProtection.h"

#include "log/Format.h"
#include "platform/ErrorText.h"
#include "platform/FileDescriptor.h"
#include "res/Strings.h"

#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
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

std::string KeyFailure(const char* pszTemplate, const std::string& strPath) {
    return FormatText(pszTemplate, strPath.c_str());
}

std::string KeyErrnoFailure(const std::string& strPath, int nError) {
    return FormatText(res::kKeyFileError, strPath.c_str(), GetSystemErrorText(nError).c_str());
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

std::string GetParentDirectory(const std::string& strPath) {
    const std::size_t nSlash = strPath.find_last_of('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? std::string("/") : strPath.substr(0, nSlash);
}

// mkdir for every missing level, then chmod, because the umask may have taken the owner's bits.
// Directories that exist are left as they are. 0 or the errno of the failing step.
int MakePrivateDirectories(const std::string& strDirectory) {
    for (std::size_t nEnd = 1; nEnd <= strDirectory.size(); ++nEnd) {
        if (nEnd != strDirectory.size() && strDirectory[nEnd] != '/')
            continue;
        const std::string strLevel = strDirectory.substr(0, nEnd);
        if (::mkdir(strLevel.c_str(), 0700) == 0) {
            if (::chmod(strLevel.c_str(), 0700) != 0)
                return errno;
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    return 0;
}

bool WriteAll(int fd, const unsigned char* pBytes, std::size_t nSize) {
    while (nSize > 0) {
        const ssize_t nWritten = ::write(fd, pBytes, nSize);
        if (nWritten < 0 && errno == EINTR)
            continue;
        if (nWritten <= 0)
            return false;
        pBytes += nWritten;
        nSize -= static_cast<std::size_t>(nWritten);
    }
    return true;
}

// Reads at most nSize bytes; the count read, or -1.
ssize_t ReadUpTo(int fd, unsigned char* pBytes, std::size_t nSize) {
    std::size_t nDone = 0;
    while (nDone < nSize) {
        const ssize_t nRead = ::read(fd, pBytes + nDone, nSize - nDone);
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0)
            return -1;
        if (nRead == 0)
            break;
        nDone += static_cast<std::size_t>(nRead);
    }
    return static_cast<ssize_t>(nDone);
}

// The checks OpenSSH makes of a private key: a regular file of ours that no one else may open.
// A key that fails them is refused, never repaired: someone else may have put it there.
std::string CheckKeyFile(const struct stat& st, const std::string& strPath) {
    if (!S_ISREG(st.st_mode))
        return KeyFailure(res::kKeyFileNotRegular, strPath);
    if (st.st_uid != ::geteuid())
        return KeyFailure(res::kKeyFileNotOwned, strPath);
    if ((st.st_mode & 077) != 0)
        return FormatText(res::kKeyFileTooOpen, strPath.c_str(),
                          static_cast<unsigned>(st.st_mode & 07777));
    if (st.st_size != static_cast<off_t>(kProtectionKeyBytes))
        return KeyFailure(res::kKeyFileWrongSize, strPath);
    return {};
}

KeyState ReadKeyFile(const std::string& strPath, CKey& key, std::string& strFailure) {
    // O_NOFOLLOW refuses a link in the last place only, so a data directory that is itself a
    // link still works; O_NONBLOCK keeps a FIFO put in the key's place from hanging us.
    CFileDescriptor file(
        ::open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (file.Get() < 0) {
        const int nError = errno;
        struct stat st {};
        if (nError == ENOENT)
            return KeyState::Missing;
        if (nError == ELOOP && ::lstat(strPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            strFailure = KeyFailure(res::kKeyFileSymlink, strPath);
        else
            strFailure = KeyErrnoFailure(strPath, nError);
        return KeyState::Refused;
    }
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0) {
        strFailure = KeyErrnoFailure(strPath, errno);
        return KeyState::Refused;
    }
    strFailure = CheckKeyFile(st, strPath);
    if (!strFailure.empty())
        return KeyState::Refused;
    unsigned char extra = 0;
    const ssize_t nRead = ReadUpTo(file.Get(), key.Data(), kProtectionKeyBytes);
    if (nRead < 0) {
        strFailure = KeyErrnoFailure(strPath, errno);
        return KeyState::Refused;
    }
    if (nRead != static_cast<ssize_t>(kProtectionKeyBytes) ||
        ReadUpTo(file.Get(), &extra, 1) != 0) {
        strFailure = KeyFailure(res::kKeyFileWrongSize, strPath);
        return KeyState::Refused;
    }
    return KeyState::Ok;
}

void SyncDirectory(const std::string& strDirectory) {
    CFileDescriptor directory(::open(strDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0)
        ::fsync(directory.Get());
}

// The key is written whole into a temporary file of mode 0600 and then linked to its name, so
// the name never shows a partial key. link, unlike rename, never replaces: when another running
// copy got there first, its key is the one to use.
KeyState CreateKeyFile(const std::string& strPath, CKey& key, std::string& strFailure) {
    const std::string strDirectory = GetParentDirectory(strPath);
    if (const int nError = MakePrivateDirectories(strDirectory); nError != 0) {
        strFailure = KeyErrnoFailure(strPath, nError);
        return KeyState::Refused;
    }
    std::string strTemporary = strDirectory + "/.key-XXXXXX";
    // mkostemp creates with mode 0600 at most; fchmod restores bits a strict umask removed.
    CFileDescriptor file(::mkostemp(strTemporary.data(), O_CLOEXEC));
    if (file.Get() < 0) {
        strFailure = KeyErrnoFailure(strPath, errno);
        return KeyState::Refused;
    }
    randombytes_buf(key.Data(), kProtectionKeyBytes);
    const bool bWritten = ::fchmod(file.Get(), 0600) == 0 &&
                          WriteAll(file.Get(), key.Data(), kProtectionKeyBytes) &&
                          ::fsync(file.Get()) == 0;
    const int nWriteError = errno;
    if (!file.Close() || !bWritten) {
        ::unlink(strTemporary.c_str());
        strFailure = KeyErrnoFailure(strPath, bWritten ? EIO : nWriteError);
        return KeyState::Refused;
    }
    const int nLinked = ::link(strTemporary.c_str(), strPath.c_str());
    const int nLinkError = errno;
    ::unlink(strTemporary.c_str());
    if (nLinked == 0) {
        SyncDirectory(strDirectory);
        return KeyState::Ok;
    }
    if (nLinkError == EEXIST)
        return ReadKeyFile(strPath, key, strFailure);
    strFailure = KeyErrnoFailure(strPath, nLinkError);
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

PROTECTION_RESULT Failure(std::string strFailure) {
    PROTECTION_RESULT result;
    result.strFailure = std::move(strFailure);
    return result;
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

PROTECTION_RESULT ProtectForUser(const std::string& strPlain) {
    if (!SodiumReady())
        return Failure(res::kCryptoUnavailable);
    const std::string strKeyPath = GetProtectionKeyPath();
    if (strKeyPath.empty())
        return Failure(res::kNoDataDirectory);
    CKey key;
    std::string strFailure;
    KeyState state = ReadKeyFile(strKeyPath, key, strFailure);
    if (state == KeyState::Missing)
        state = CreateKeyFile(strKeyPath, key, strFailure);
    if (state != KeyState::Ok)
        return Failure(state == KeyState::Missing ? KeyFailure(res::kKeyFileMissing, strKeyPath)
                                                  : strFailure);

    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      strPlain.size());
    randombytes_buf(sealed.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(strPlain.data()), strPlain.size(),
                          sealed.data(), key.Data());
    PROTECTION_RESULT result;
    result.bOk = true;
    result.strValue = kProtectedPrefix + EncodeBase64(sealed);
    return result;
}

PROTECTION_RESULT UnprotectForUser(const std::string& strProtected) {
    if (!SodiumReady())
        return Failure(res::kCryptoUnavailable);
    std::vector<unsigned char> sealed;
    if (!IsProtectedForm(strProtected) ||
        !DecodeBase64(strProtected.substr(std::char_traits<char>::length(kProtectedPrefix)),
                      sealed) ||
        sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return Failure(res::kProtectedValueDamaged);
    const std::string strKeyPath = GetProtectionKeyPath();
    if (strKeyPath.empty())
        return Failure(res::kNoDataDirectory);
    CKey key;
    std::string strFailure;
    const KeyState state = ReadKeyFile(strKeyPath, key, strFailure);
    if (state == KeyState::Missing)
        return Failure(KeyFailure(res::kKeyFileMissing, strKeyPath));
    if (state != KeyState::Ok)
        return Failure(strFailure);

    const std::size_t nSealedText = sealed.size() - crypto_secretbox_NONCEBYTES;
    std::string strPlain(nSealedText - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(strPlain.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES, nSealedText,
                                   sealed.data(), key.Data()) != 0)
        return Failure(res::kProtectedValueDamaged);
    PROTECTION_RESULT result;
    result.bOk = true;
    result.strValue = std::move(strPlain);
    return result;
}

bool MakePrivateFile(const std::string& strPath, std::string* pstrFailure) {
    if (const int nError = MakePrivateDirectories(GetParentDirectory(strPath)); nError != 0) {
        *pstrFailure = GetSystemErrorText(nError);
        return false;
    }
    CFileDescriptor file(
        ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.Get() < 0) {
        if (errno == EEXIST)
            return true;
        *pstrFailure = GetSystemErrorText(errno);
        return false;
    }
    if (::fchmod(file.Get(), 0600) != 0) {
        *pstrFailure = GetSystemErrorText(errno);
        return false;
    }
    return true;
}

bool WriteNewPrivateFile(const std::string& strPath, const std::string& strBytes,
                         std::string* pstrFailure) {
    CFileDescriptor file(
        ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.Get() < 0) {
        *pstrFailure = GetSystemErrorText(errno);
        return false;
    }
    const bool bWritten =
        ::fchmod(file.Get(), 0600) == 0 &&
        WriteAll(file.Get(), reinterpret_cast<const unsigned char*>(strBytes.data()),
                 strBytes.size()) &&
        ::fsync(file.Get()) == 0;
    const int nError = bWritten ? EIO : errno;
    if (file.Close() && bWritten)
        return true;
    ::unlink(strPath.c_str());
    *pstrFailure = GetSystemErrorText(nError);
    return false;
}

} // namespace platform
