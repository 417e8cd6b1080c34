// The selected-files walk over any string: names are never empty and hold no "|", they stand at
// the start of the string in the order walked, a step from any position stays in the string,
// and a string joined from names walks back to exactly those names.
#include "app/SelectedFiles.h"
#include "fuzz/FuzzCheck.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

constexpr char kBar = selectedfiles::kSeparator;

void CheckWalk(const std::string& strSelected) {
    const std::vector<std::string> names = selectedfiles::Names(strSelected);
    std::string strWalked;
    for (const std::string& strName : names) {
        FUZZ_CHECK(!strName.empty());
        FUZZ_CHECK(strName.find(kBar) == std::string::npos);
        strWalked.append(strName).push_back(kBar);
    }
    FUZZ_CHECK(strSelected.starts_with(strWalked));
    // The walk ends at an empty element, at a name without its "|", or at the end.
    const std::string strRest = strSelected.substr(strWalked.size());
    FUZZ_CHECK(strRest.empty() || strRest.front() == kBar ||
               strRest.find(kBar) == std::string::npos);
    FUZZ_CHECK(selectedfiles::Names(selectedfiles::Join(names)) == names);
}

void CheckStep(const std::string& strSelected, int nStart) {
    int nPos = nStart;
    const std::string strName = selectedfiles::GetNextFile(strSelected, nPos);
    const int nSize = static_cast<int>(strSelected.size());
    FUZZ_CHECK(nPos >= 0 && nPos <= nSize);
    if (nStart < 0 || nStart > nSize) {
        FUZZ_CHECK(strName.empty() && nPos == 0);
        return;
    }
    if (strName.empty())
        return;
    const int nLength = static_cast<int>(strName.size());
    FUZZ_CHECK(strName.find(kBar) == std::string::npos);
    FUZZ_CHECK(nPos == nStart + nLength + 1);
    FUZZ_CHECK(strSelected.compare(static_cast<std::size_t>(nStart), strName.size(), strName) == 0);
    FUZZ_CHECK(strSelected[static_cast<std::size_t>(nPos - 1)] == kBar);
}

// Names cut from the input at line ends, the empty ones and those with a "|" left out.
std::vector<std::string> NamesFrom(const std::string& strText) {
    std::vector<std::string> names;
    std::size_t nStart = 0;
    while (nStart <= strText.size()) {
        const std::size_t nEnd = std::min(strText.find('\n', nStart), strText.size());
        std::string strName = strText.substr(nStart, nEnd - nStart);
        if (!strName.empty() && strName.find(kBar) == std::string::npos)
            names.push_back(std::move(strName));
        nStart = nEnd + 1;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const int nStart = provider.ConsumeIntegral<int>();
    const std::string strSelected = provider.ConsumeRemainingBytesAsString();
    const int nLength = static_cast<int>(strSelected.size());

    CheckWalk(strSelected);
    CheckStep(strSelected, nStart);
    // Positions inside the string, and the ones just outside it, come up far more often so.
    CheckStep(strSelected,
              static_cast<int>(static_cast<unsigned>(nStart) % static_cast<unsigned>(nLength + 3)) -
                  1);

    const std::vector<std::string> names = NamesFrom(strSelected);
    FUZZ_CHECK(selectedfiles::Names(selectedfiles::Join(names)) == names);
    return 0;
}
