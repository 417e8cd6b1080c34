// The pinned-key file: read with its owner and mode checked, written whole through a new file.
#include "watch/PinnedKeys.h"

#include "log/Format.h"
#include "platform/DataProtection.h"
#include "platform/ErrorText.h"
#include "res/Strings.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kFileName = "pinned-keys";
constexpr const char* kHeader =
    "# Ferno: keys of FTP servers the user chose to trust although their certificates did not\n"
    "# verify. host:port, the key as sha256//<base64>, the certificate's SHA-256 when trusted.\n";
constexpr const char* kPinPrefix = "sha256//";
// Far more than any number of servers a user keeps; a larger file is not this file.
constexpr off_t kMaxFileBytes = 1024 * 1024;

class CDescriptor {
public:
    explicit CDescriptor(int fd) : m_fd(fd) {}
    ~CDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

std::string Lowercase(std::string strText) {
    for (char& c : strText)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return strText;
}

bool ReadAll(int fd, std::string& strText) {
    char buffer[4096];
    for (;;) {
        const ssize_t nRead = ::read(fd, buffer, sizeof buffer);
        if (nRead == 0)
            return true;
        if (nRead < 0 && errno == EINTR)
            continue;
        if (nRead < 0)
            return false;
        strText.append(buffer, static_cast<std::size_t>(nRead));
    }
}

} // namespace

std::string CPinnedKeys::DefaultPath() {
    // The protection key lives in the program's own data directory; so do the pins.
    const std::string strKeyPath = platform::GetProtectionKeyPath();
    if (strKeyPath.empty())
        return {};
    return strKeyPath.substr(0, strKeyPath.rfind('/') + 1) + kFileName;
}

std::string CPinnedKeys::ServerKey(const SERVERADDRESS& address) {
    SERVERADDRESS lowered = address;
    lowered.strHost = Lowercase(address.strHost);
    return ServerAuthority(lowered);
}

CPinnedKeys::CPinnedKeys(std::string strPath) : m_strPath(std::move(strPath)) {}

bool CPinnedKeys::Load(std::string& strFailure) {
    m_keys.clear();
    const auto Fail = [&](const std::string& strWhy) {
        strFailure = FormatText(res::kPinFileUnusable, m_strPath.c_str(), strWhy.c_str());
        return false;
    };
    // Without a data directory there can be no pins, and a certificate that verifies needs none.
    if (m_strPath.empty())
        return true;
    CDescriptor file(::open(m_strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) {
        if (errno == ENOENT)
            return true;
        return Fail(errno == ELOOP ? res::kPinFileNotRegular : platform::GetSystemErrorText(errno));
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0)
        return Fail(platform::GetSystemErrorText(errno));
    if (!S_ISREG(info.st_mode) || info.st_size > kMaxFileBytes)
        return Fail(res::kPinFileNotRegular);
    if (info.st_uid != ::geteuid())
        return Fail(res::kPinFileNotOwned);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Fail(FormatText(res::kPinFileTooOpen, static_cast<unsigned>(info.st_mode & 07777)));
    std::string strText;
    if (!ReadAll(file.Get(), strText))
        return Fail(platform::GetSystemErrorText(errno));

    std::istringstream lines(strText);
    for (std::string strLine; std::getline(lines, strLine);) {
        std::istringstream words(strLine);
        std::string strServer;
        PINNEDKEY key;
        std::string strRest;
        // A line someone edited into another shape is not a pin: its server is asked about again.
        if (strLine.empty() || strLine.front() == '#' ||
            !(words >> strServer >> key.strKeyPin >> key.strFingerprint) || (words >> strRest) ||
            key.strKeyPin.rfind(kPinPrefix, 0) != 0 ||
            key.strKeyPin.size() <= std::char_traits<char>::length(kPinPrefix))
            continue;
        m_keys[Lowercase(strServer)] = key;
    }
    return true;
}

const PINNEDKEY* CPinnedKeys::Find(const std::string& strServer) const {
    const auto it = m_keys.find(Lowercase(strServer));
    return it == m_keys.end() ? nullptr : &it->second;
}

bool CPinnedKeys::Save(const std::string& strServer, const PINNEDKEY& key,
                       std::string& strFailure) {
    const auto Fail = [&](const std::string& strWhy) {
        strFailure = FormatText(res::kPinFileUnusable, m_strPath.c_str(), strWhy.c_str());
        return false;
    };
    if (m_strPath.empty())
        return Fail(res::kNoDataDirectory);
    std::string strWhy;
    // Makes the directories with mode 0700 on the way, and checks what is there already.
    if (!platform::MakePrivateFile(m_strPath, &strWhy))
        return Fail(strWhy);
    if (!Load(strFailure))
        return false;
    m_keys[Lowercase(strServer)] = key;

    std::string strText = kHeader;
    for (const auto& [strName, pinned] : m_keys)
        strText += strName + " " + pinned.strKeyPin + " " + pinned.strFingerprint + "\n";
    const std::string strNewPath = m_strPath + ".new";
    // Left by a write that did not finish; its content never counted.
    ::unlink(strNewPath.c_str());
    if (!platform::WriteNewPrivateFile(strNewPath, strText, &strWhy))
        return Fail(strWhy);
    if (std::rename(strNewPath.c_str(), m_strPath.c_str()) != 0) {
        const int nError = errno;
        ::unlink(strNewPath.c_str());
        return Fail(platform::GetSystemErrorText(nError));
    }
    return true;
}
