// The upload path normalisation over any text: the result begins and ends with "/", holds the
// text unchanged with at most one "/" added at each end, and normalising it again changes
// nothing.
#include "app/UploadPath.h"
#include "fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strPath(reinterpret_cast<const char*>(pData), nSize);
    const std::string strNormal = uploadpath::Normalise(strPath);

    FUZZ_CHECK(!strNormal.empty());
    FUZZ_CHECK(strNormal.front() == '/' && strNormal.back() == '/');
    FUZZ_CHECK(uploadpath::Normalise(strNormal) == strNormal);
    if (strPath.empty()) {
        FUZZ_CHECK(strNormal == "/");
        return 0;
    }
    const std::size_t nFront = strPath.front() == '/' ? 0 : 1;
    const std::size_t nBack = strPath.back() == '/' ? 0 : 1;
    FUZZ_CHECK(strNormal.size() == strPath.size() + nFront + nBack);
    FUZZ_CHECK(strNormal.compare(nFront, strPath.size(), strPath) == 0);
    return 0;
}
