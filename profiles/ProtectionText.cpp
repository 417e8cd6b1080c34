// The user's text for a failed protection, from the facts the protection reports.
#include "profiles/ProtectionText.h"

#include "log/Format.h"
#include "platform/ErrorText.h"
#include "res/Strings.h"

std::string DescribeProtectionFailure(const platform::ProtectionResult& result) {
    using platform::ProtectionFailure;
    const char* pszPath = result.strKeyPath.c_str();
    switch (result.failure) {
    case ProtectionFailure::None:
        return {};
    case ProtectionFailure::CryptoUnavailable:
        return res::kCryptoUnavailable;
    case ProtectionFailure::NoDataDirectory:
        return res::kNoDataDirectory;
    case ProtectionFailure::KeyMissing:
        return FormatText(res::kKeyFileMissing, pszPath);
    case ProtectionFailure::KeySymlink:
        return FormatText(res::kKeyFileSymlink, pszPath);
    case ProtectionFailure::KeyNotRegular:
        return FormatText(res::kKeyFileNotRegular, pszPath);
    case ProtectionFailure::KeyNotOwned:
        return FormatText(res::kKeyFileNotOwned, pszPath);
    case ProtectionFailure::KeyTooOpen:
        return FormatText(res::kKeyFileTooOpen, pszPath, result.nMode);
    case ProtectionFailure::KeyDirectoryOpen:
        return FormatText(res::kKeyDirectoryTooOpen, pszPath, result.nMode);
    case ProtectionFailure::KeyWrongSize:
        return FormatText(res::kKeyFileWrongSize, pszPath);
    case ProtectionFailure::KeyError:
        return FormatText(res::kKeyFileError, pszPath,
                          platform::GetSystemErrorText(result.nError).c_str());
    case ProtectionFailure::ValueDamaged:
        return res::kProtectedValueDamaged;
    }
    return res::kProtectedValueDamaged;
}
