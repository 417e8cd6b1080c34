// The pinned-key file: read with its owner and mode checked, written whole through a new file.
#include "transfer/PinnedKeys.h"

#include "log/Format.h"
#include "platform/DataProtection.h"
#include "platform/ErrorText.h"
#include "platform/PrivateFile.h"
#include "res/Strings.h"

#include <QByteArray>

#include <sstream>

namespace {

constexpr const char* kFileName = "pinned-keys";
constexpr const char* kHeader =
    "# Ferno: keys of servers the user chose to trust although no certificate chain or\n"
    "# known_hosts vouched for them. host:port, the key as sha256//<base64> (sha256//ssh:<base64>\n"
    "# for an SFTP host key), the fingerprint shown when trusted.\n";
constexpr const char* kPinPrefix = "sha256//";
// Far more than any number of servers a user keeps; a larger file is not this file.
constexpr std::size_t kMaxFileBytes = 1024 * 1024;

} // namespace

std::string CPinnedKeys::DefaultPath() {
    // The protection key lives in the program's own data directory; so do the pins.
    const std::string strKeyPath = platform::GetProtectionKeyPath();
    if (strKeyPath.empty())
        return {};
    return strKeyPath.substr(0, strKeyPath.rfind('/') + 1) + kFileName;
}

std::string CPinnedKeys::ServerKey(const ServerAddress& address) {
    ServerAddress lowered = address;
    lowered.strHost = AsciiLowercase(address.strHost);
    return ServerAuthority(lowered);
}

CPinnedKeys::CPinnedKeys(std::string strPath) : m_strPath(std::move(strPath)) {}

UploadResult CPinnedKeys::Load() {
    m_keys.clear();
    const auto Fail = [&](const std::string& strWhy) -> UploadResult {
        return UploadFailure::Text(
            UploadStep::Connect,
            FormatText(res::kPinFileUnusable, m_strPath.c_str(), strWhy.c_str()));
    };
    // Without a data directory there can be no pins, and a certificate that verifies needs none.
    if (m_strPath.empty())
        return {};
    platform::PrivateFileChecks checks;
    checks.nForbiddenBits = 022; // group or others may write
    checks.nMaxBytes = kMaxFileBytes;
    const platform::PrivateFileRead read = platform::ReadPrivateFile(m_strPath, checks);
    switch (read.state) {
    case platform::PrivateFileState::Ok:
        break;
    case platform::PrivateFileState::Missing:
        return {};
    case platform::PrivateFileState::NotOwned:
        return Fail(res::kPinFileNotOwned);
    case platform::PrivateFileState::TooOpen:
        return Fail(FormatText(res::kPinFileTooOpen, read.nMode));
    case platform::PrivateFileState::TooLarge:
        return Fail(FormatText(res::kFileTooLarge, kMaxFileBytes));
    case platform::PrivateFileState::Error:
        return Fail(platform::GetSystemErrorText(read.nError));
    default:
        return Fail(res::kPinFileNotRegular);
    }
    const std::string& strText = read.strBytes;
    std::istringstream lines(strText);
    for (std::string strLine; std::getline(lines, strLine);) {
        std::istringstream words(strLine);
        std::string strServer;
        PinnedKey key;
        std::string strRest;
        // A line someone edited into another shape is not a pin: its server is asked about again.
        if (strLine.empty() || strLine.front() == '#' ||
            !(words >> strServer >> key.strKeyPin >> key.strFingerprint) || (words >> strRest) ||
            key.strKeyPin.rfind(kPinPrefix, 0) != 0 ||
            key.strKeyPin.size() <= std::char_traits<char>::length(kPinPrefix))
            continue;
        m_keys[AsciiLowercase(strServer)] = key;
    }
    return {};
}

const PinnedKey* CPinnedKeys::Find(const std::string& strServer) const {
    const auto it = m_keys.find(AsciiLowercase(strServer));
    return it == m_keys.end() ? nullptr : &it->second;
}

UploadResult CPinnedKeys::Save(const std::string& strServer, const PinnedKey& key) {
    const auto Fail = [&](const std::string& strWhy) -> UploadResult {
        return UploadFailure::Text(
            UploadStep::Connect,
            FormatText(res::kPinFileUnusable, m_strPath.c_str(), strWhy.c_str()));
    };
    if (m_strPath.empty())
        return Fail(res::kNoDataDirectory);
    if (const int nError =
            platform::MakePrivateDirectories(platform::GetParentDirectory(m_strPath));
        nError != 0)
        return Fail(platform::GetSystemErrorText(nError));
    if (UploadResult loaded = Load(); !loaded)
        return loaded;
    m_keys[AsciiLowercase(strServer)] = key;

    std::string strText = kHeader;
    for (const auto& [strName, pinned] : m_keys)
        strText += strName + " " + pinned.strKeyPin + " " + pinned.strFingerprint + "\n";
    if (const int nError = platform::ReplacePrivateFile(m_strPath, strText); nError != 0)
        return Fail(platform::GetSystemErrorText(nError));
    return {};
}
