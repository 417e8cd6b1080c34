// Strict UTF-8 sequence lengths (RFC 3629).
#include "transfer/Utf8Text.h"

std::size_t Utf8SequenceLength(std::string_view text) {
    if (text.empty())
        return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    // C0 and C1 could only begin overlong forms of ASCII, and F5 upwards would pass U+10FFFF, so
    // they get 0 like a stray continuation byte.
    const std::size_t nLength = c < 0x80                ? 1
                                : c >= 0xC2 && c < 0xE0 ? 2
                                : c >= 0xE0 && c < 0xF0 ? 3
                                : c >= 0xF0 && c < 0xF5 ? 4
                                                        : 0;
    // Checked before the loop, which reads text[i] up to nLength - 1.
    if (nLength == 0 || nLength > text.size())
        return 0;
    for (std::size_t i = 1; i < nLength; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 0;
    const auto c1 = static_cast<unsigned char>(nLength > 1 ? text[1] : 0);
    // The second byte settles what the lead leaves open: ED A0 80 would be the surrogate U+D800,
    // F4 90 80 80 would be U+110000.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
        return 0;
    return nLength;
}
