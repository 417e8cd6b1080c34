// The filter of what a peer sends, on any bytes: the result is valid UTF-8 without a character
// that starts a line or turns the text around, and without any control or format character by
// Qt's own decoding; every character stays where it was, itself or a blank or "?"; a filtered
// text passes through unchanged; and printable ASCII is never touched.
#include "fuzz/FuzzCheck.h"
#include "log/PeerText.h"

#include <QString>

#include <algorithm>

namespace {

bool IsPrintableAscii(const std::string& strText) {
    return std::all_of(strText.begin(), strText.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F; });
}

// No control, format or separator character, as QString decodes the text and Qt classifies it.
bool HasNoHiddenCharacter(const std::string& strText) {
    const QString strDecoded = QString::fromUtf8(strText.data(), qsizetype(strText.size()));
    for (const auto* it = strDecoded.cbegin(); it != strDecoded.cend(); ++it) {
        char32_t nCode = it->unicode();
        if (it->isHighSurrogate() && it + 1 != strDecoded.cend() && (it + 1)->isLowSurrogate()) {
            nCode = QChar::surrogateToUcs4(*it, *(it + 1));
            ++it;
        }
        switch (QChar::category(nCode)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
    }
    return true;
}

// Walks both texts character by character: each byte that is no character became "?", each
// character stayed or became a blank.
bool KeepsEveryCharacterInPlace(std::string_view text, std::string_view safe) {
    while (!text.empty()) {
        const std::size_t nLength = fuzz::Utf8Length(text);
        if (nLength == 0) {
            if (!safe.starts_with('?'))
                return false;
            safe.remove_prefix(1);
            text.remove_prefix(1);
            continue;
        }
        const std::string_view character = text.substr(0, nLength);
        if (safe.starts_with(character))
            safe.remove_prefix(nLength);
        else if (safe.starts_with(' '))
            safe.remove_prefix(1);
        else
            return false;
        text.remove_prefix(nLength);
    }
    return safe.empty();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strText(reinterpret_cast<const char*>(pData), nSize);
    const std::string strSafe = SafePeerText(strText);
    FUZZ_CHECK(fuzz::IsValidUtf8(strSafe));
    FUZZ_CHECK(!fuzz::HasLineOrDirectionCharacter(strSafe));
    FUZZ_CHECK(HasNoHiddenCharacter(strSafe));
    FUZZ_CHECK(KeepsEveryCharacterInPlace(strText, strSafe));
    FUZZ_CHECK(SafePeerText(strSafe) == strSafe);
    if (IsPrintableAscii(strText))
        FUZZ_CHECK(strSafe == strText);
    // The sequence check agrees with the fuzzers' own, written apart from it.
    FUZZ_CHECK(Utf8SequenceLength(strText) == fuzz::Utf8Length(strText));
    return 0;
}
