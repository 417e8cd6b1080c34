// printf-style formatting into a std::string, for the program's fixed message templates.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// The template is always one of the program's own texts; arguments are never used as one.
[[gnu::format(printf, 1, 2)]] inline std::string FormatText(const char* pszTemplate, ...) {
    va_list args;
    va_start(args, pszTemplate);
    va_list argsCopy;
    va_copy(argsCopy, args);
    const int nLength = std::vsnprintf(nullptr, 0, pszTemplate, args);
    va_end(args);
    std::string strResult;
    if (nLength > 0) {
        strResult.resize(static_cast<std::size_t>(nLength));
        std::vsnprintf(strResult.data(), strResult.size() + 1, pszTemplate, argsCopy);
    }
    va_end(argsCopy);
    return strResult;
}
