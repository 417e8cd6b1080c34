// The one filter for what a peer sends, with Qt's Unicode tables deciding what a character is.
#include "log/PeerText.h"

#include <QChar>

namespace {

char32_t CodePoint(std::string_view sequence) {
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t nCode = static_cast<unsigned char>(sequence[0]) & kLeadMask[sequence.size()];
    for (std::size_t i = 1; i < sequence.size(); ++i)
        nCode = (nCode << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3F);
    return nCode;
}

// Controls (C0, DEL and C1, U+0085 among them) break lines or move the cursor; format characters
// are invisible and include every bidirectional mark, embedding, override and isolate; the two
// separators are line breaks to any Unicode-aware text widget.
bool BreaksOrHides(char32_t nCode) {
    switch (QChar::category(nCode)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

std::size_t Utf8SequenceLength(std::string_view text) {
    if (text.empty())
        return 0;
    const auto c = static_cast<unsigned char>(text[0]);
    const std::size_t nLength = c < 0x80                ? 1
                                : c >= 0xC2 && c < 0xE0 ? 2
                                : c >= 0xE0 && c < 0xF0 ? 3
                                : c >= 0xF0 && c < 0xF5 ? 4
                                                        : 0;
    if (nLength == 0 || nLength > text.size())
        return 0;
    for (std::size_t i = 1; i < nLength; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            return 0;
    const auto c1 = static_cast<unsigned char>(nLength > 1 ? text[1] : 0);
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
        return 0;
    return nLength;
}

std::string SafePeerText(std::string_view text) {
    std::string strSafe;
    strSafe.reserve(text.size());
    while (!text.empty()) {
        const std::size_t nLength = Utf8SequenceLength(text);
        if (nLength == 0)
            strSafe += '?';
        else if (BreaksOrHides(CodePoint(text.substr(0, nLength))))
            strSafe += ' ';
        else
            strSafe.append(text.substr(0, nLength));
        text.remove_prefix(nLength == 0 ? 1 : nLength);
    }
    return strSafe;
}
