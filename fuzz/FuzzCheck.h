// What the fuzz targets share: a property check that names what broke, and UTF-8 helpers.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// A broken property is a finding like a crash: libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzz {

// Length of the well-formed UTF-8 sequence at the start of the text (no overlong forms, no
// surrogates, nothing past U+10FFFF), or 0. Written apart from the program's own reading so
// that a fault there is not repeated here.
inline std::size_t Utf8Length(std::string_view text) {
    if (text.empty())
        return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    std::size_t nLength = 0;
    unsigned nMin = 0;
    unsigned nCode = 0;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        nLength = 2, nMin = 0x80, nCode = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        nLength = 3, nMin = 0x800, nCode = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        nLength = 4, nMin = 0x10000, nCode = c & 0x07;
    } else {
        return 0;
    }
    if (text.size() < nLength)
        return 0;
    for (std::size_t i = 1; i < nLength; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        nCode = (nCode << 6) | (b & 0x3F);
    }
    if (nCode < nMin || nCode > 0x10FFFF || (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    return nLength;
}

inline bool IsValidUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t nLength = Utf8Length(text);
        if (nLength == 0)
            return false;
        text.remove_prefix(nLength);
    }
    return true;
}

// The code point of a well-formed sequence of Utf8Length bytes.
inline char32_t CodePointOf(std::string_view sequence) {
    static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t nCode = static_cast<unsigned char>(sequence[0]) & kLeadBits[sequence.size()];
    for (std::size_t i = 1; i < sequence.size(); ++i)
        nCode = (nCode << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
    return nCode;
}

// A character that starts a line or turns the text around it, listed by hand: C0 and C1
// controls, DEL, the two Unicode separators, the bidirectional marks, embeddings, overrides and
// isolates, and the byte-order mark.
inline bool IsLineOrDirectionCharacter(char32_t nCode) {
    return nCode < 0x20 || (nCode >= 0x7F && nCode < 0xA0) || nCode == 0x2028 || nCode == 0x2029 ||
           nCode == 0x200E || nCode == 0x200F || (nCode >= 0x202A && nCode <= 0x202E) ||
           (nCode >= 0x2066 && nCode <= 0x2069) || nCode == 0xFEFF;
}

// True when some well-formed character of the text is one of those.
inline bool HasLineOrDirectionCharacter(std::string_view text) {
    while (!text.empty()) {
        const std::size_t nLength = Utf8Length(text);
        if (nLength != 0 && IsLineOrDirectionCharacter(CodePointOf(text.substr(0, nLength))))
            return true;
        text.remove_prefix(nLength == 0 ? 1 : nLength);
    }
    return false;
}

// The text with every byte that does not start a well-formed sequence replaced by "?".
inline std::string MadeValidUtf8(std::string_view text) {
    std::string strValid;
    while (!text.empty()) {
        const std::size_t nLength = Utf8Length(text);
        strValid.append(nLength == 0 ? std::string_view("?") : text.substr(0, nLength));
        text.remove_prefix(nLength == 0 ? 1 : nLength);
    }
    return strValid;
}

} // namespace fuzz
