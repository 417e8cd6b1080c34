// Unprotecting stored passwords: garbage never opens, a value we protected opens to exactly its
// text, and any change to that value (a byte replaced, dropped or added, a cut) makes it fail
// cleanly with an empty result and a reason that never holds the secret.
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzHome.h"
#include "platform/DataProtection.h"
#include "profiles/ProtectionText.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Put in front of every secret, so that no failure text can hold it by chance.
constexpr const char* kSecretMark = "\x01secret\x02";

void CheckFails(const platform::ProtectionResult& result, const std::string& strSecret) {
    FUZZ_CHECK(!result.bOk);
    FUZZ_CHECK(result.strValue.empty());
    const std::string strFailure = DescribeProtectionFailure(result);
    FUZZ_CHECK(!strFailure.empty());
    FUZZ_CHECK(strSecret.empty() || strFailure.find(strSecret) == std::string::npos);
}

// One change to the protected text, chosen by the input.
std::string Tampered(FuzzedDataProvider& provider, std::string strValue) {
    const std::size_t nAt = provider.ConsumeIntegralInRange<std::size_t>(0, strValue.size());
    switch (provider.ConsumeIntegralInRange(0, 3)) {
    case 0:
        if (nAt < strValue.size())
            strValue[nAt] = static_cast<char>(provider.ConsumeIntegral<unsigned char>());
        break;
    case 1:
        strValue.erase(nAt, provider.ConsumeIntegralInRange<std::size_t>(1, 8));
        break;
    case 2:
        strValue.insert(nAt, provider.ConsumeRandomLengthString(8));
        break;
    default:
        strValue.resize(nAt);
        break;
    }
    return strValue;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::MakePrivateHome();
    // The key is made at the first protection; unprotecting never makes one.
    FUZZ_CHECK(platform::ProtectForUser("").bOk);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    if (provider.ConsumeBool()) {
        // Garbage, with or without the prefix. libFuzzer learns the values that this process
        // protected from the comparisons below and may hand one back whole; that one opens, to
        // a secret of ours. Anything else could only open by breaking the cipher, and then to
        // text without our mark.
        std::string strValue = provider.ConsumeRemainingBytesAsString();
        if (!strValue.empty() && strValue.front() == '!')
            strValue.replace(0, 1, platform::kProtectedPrefix);
        const platform::ProtectionResult result = platform::UnprotectForUser(strValue);
        if (result.bOk)
            FUZZ_CHECK(result.strValue.empty() || result.strValue.starts_with(kSecretMark));
        else
            CheckFails(result, {});
        return 0;
    }
    const std::string strSecret = kSecretMark + provider.ConsumeRandomLengthString(256);
    const platform::ProtectionResult stored = platform::ProtectForUser(strSecret);
    FUZZ_CHECK(stored.bOk);
    FUZZ_CHECK(platform::IsProtectedForm(stored.strValue));
    FUZZ_CHECK(stored.strValue.find(strSecret) == std::string::npos);

    const platform::ProtectionResult opened = platform::UnprotectForUser(stored.strValue);
    FUZZ_CHECK(opened.bOk && opened.strValue == strSecret);

    for (int nChange = 0; nChange < 4 && provider.remaining_bytes() > 0; ++nChange) {
        const std::string strTampered = Tampered(provider, stored.strValue);
        const platform::ProtectionResult result = platform::UnprotectForUser(strTampered);
        if (strTampered == stored.strValue)
            FUZZ_CHECK(result.bOk && result.strValue == strSecret);
        else
            CheckFails(result, strSecret);
    }
    return 0;
}
