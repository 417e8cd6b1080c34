// The user's text for a failed protection, from the facts the protection reports.
#include "profiles/ProtectionText.h"

#include "log/Format.h"
#include "platform/ErrorText.h"
#include "res/Strings.h"

std::string DescribeProtectionFailure(const platform::PROTECTION_RESULT& result) {
    using platform::PROTECTION_FAILURE;
    const char* pszPath = result.strKeyPath.c_str();
    switch (result.failure) {
    case PROTECTION_FAILURE::None:
        return {};
    case PROTECTION_FAILURE::CryptoUnavailable:
        return res::kCryptoUnavailable;
    case PROTECTION_FAILURE::NoDataDirectory:
        return res::kNoDataDirectory;
    case PROTECTION_FAILURE::KeyMissing:
        return FormatText(res::kKeyFileMissing, pszPath);
    case PROTECTION_FAILURE::KeySymlink:
        return FormatText(res::kKeyFileSymlink, pszPath);
    case PROTECTION_FAILURE::KeyNotRegular:
        return FormatText(res::kKeyFileNotRegular, pszPath);
    case PROTECTION_FAILURE::KeyNotOwned:
        return FormatText(res::kKeyFileNotOwned, pszPath);
    case PROTECTION_FAILURE::KeyTooOpen:
        return FormatText(res::kKeyFileTooOpen, pszPath, result.nMode);
    case PROTECTION_FAILURE::KeyDirectoryOpen:
        return FormatText(res::kKeyDirectoryTooOpen, pszPath, result.nMode);
    case PROTECTION_FAILURE::KeyWrongSize:
        return FormatText(res::kKeyFileWrongSize, pszPath);
    case PROTECTION_FAILURE::KeyError:
        return FormatText(res::kKeyFileError, pszPath,
                          platform::GetSystemErrorText(result.nError).c_str());
    case PROTECTION_FAILURE::ValueDamaged:
        return res::kProtectedValueDamaged;
    }
    return res::kProtectedValueDamaged;
}
