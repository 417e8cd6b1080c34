// The system's descriptive text of an error number.
#include "platform/ErrorText.h"

#include <cstring>

namespace platform {

std::string GetSystemErrorText(int nError) {
    char szBuffer[256] = {};
    // The GNU strerror_r may return a static string instead of filling the buffer.
    const char* pszText = ::strerror_r(nError, szBuffer, sizeof szBuffer);
    if (pszText == nullptr || *pszText == '\0')
        return "error " + std::to_string(nError);
    return pszText;
}

} // namespace platform
