// The activity log's text as lines of any content arrive: never longer than 1024 bytes, always
// the start of the new line (its message made safe) followed by the old text, valid UTF-8
// whenever its parts were, cut no shorter than the last character that fits, and never a line
// end inside the new line's message, whatever the message holds.
#include "fuzz/FuzzCheck.h"
#include "log/LogText.h"
#include "log/PeerText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>

namespace {

using logtext::kMaxLogBytes;

// A cut of strText to at most nMax bytes, as CutAtCharacter and PrependLine promise it.
void CheckCut(const std::string& strCut, const std::string& strText, std::size_t nMax) {
    FUZZ_CHECK(strCut.size() <= nMax);
    FUZZ_CHECK(strText.starts_with(strCut));
    if (strText.size() <= nMax)
        FUZZ_CHECK(strCut == strText);
    if (fuzz::IsValidUtf8(strText)) {
        FUZZ_CHECK(fuzz::IsValidUtf8(strCut));
        // Only the one character that the limit splits is dropped, and it is at most 4 bytes.
        FUZZ_CHECK(strCut.size() + 3 >= std::min(strText.size(), nMax));
    }
}

// The new line's message, as far as the cut left it, holds no character that starts a line.
void CheckOneLine(const std::string& strNew, const std::string& strTime) {
    if (fuzz::HasLineOrDirectionCharacter(strTime) || strNew.size() <= strTime.size() + 1)
        return;
    std::string_view message = std::string_view(strNew).substr(strTime.size() + 1);
    const std::size_t nEnd = message.find("\r\n");
    // The cut may end the text inside the line's CRLF, just after the message.
    message = message.substr(0, nEnd == std::string_view::npos ? message.size() : nEnd);
    if (message.ends_with('\r'))
        message.remove_suffix(1);
    FUZZ_CHECK(!fuzz::HasLineOrDirectionCharacter(message));
}

std::string TakeText(FuzzedDataProvider& provider, std::size_t nMax) {
    std::string strText = provider.ConsumeRandomLengthString(nMax);
    return provider.ConsumeBool() ? fuzz::MadeValidUtf8(strText) : strText;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const std::size_t nCut = provider.ConsumeIntegralInRange<std::size_t>(0, 2 * kMaxLogBytes);
    std::string strLog = TakeText(provider, 2 * kMaxLogBytes);
    for (int nLine = 0; nLine < 64 && provider.remaining_bytes() > 0; ++nLine) {
        const std::string strTime =
            provider.ConsumeBool() ? logtext::FormatTimeOfDay(0) : TakeText(provider, 16);
        const std::string strMessage = TakeText(provider, 2 * kMaxLogBytes);

        const std::string strSafe = SafePeerText(strMessage);
        std::string strWhole = strTime;
        strWhole.append(" ").append(strSafe).append("\r\n").append(strLog);
        const std::string strNew = logtext::PrependLine(strLog, strTime, strMessage);
        CheckCut(strNew, strWhole, kMaxLogBytes);
        CheckOneLine(strNew, strTime);
        CheckCut(logtext::CutAtCharacter(strMessage, nCut), strMessage, nCut);
        strLog = strNew;
    }
    return 0;
}
