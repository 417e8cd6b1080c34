// The reading of the server's replies over any byte stream cut into any pieces: the replies
// found do not depend on the cut, are the ones a plain line-by-line reading finds, carry a code
// of three digits, and the unfinished line never grows past its bound. Text made fit for the
// log is valid UTF-8 without a character that starts a line or turns the text around, and never
// shows the password as a word; a mode read from MLST facts is three octal digits or nothing.
#include "fuzz/FuzzCheck.h"
#include "log/PeerText.h"
#include "transfer/FtpReply.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool IsCodeLine(const std::string& strLine) {
    return strLine.size() >= 3 && std::isdigit((unsigned char)strLine[0]) &&
           std::isdigit((unsigned char)strLine[1]) && std::isdigit((unsigned char)strLine[2]);
}

// Every reply of the stream, read the slow and obvious way: the lines are LF-ended (the unended
// rest is left), a line "ddd" or "ddd text" ends a reply, and the texts of the lines before it,
// without their "ddd-" or "ddd " and leading blanks, stand between its code and its own text.
std::vector<std::string> FinalLinesOf(const std::string& strStream) {
    std::vector<std::string> replies;
    std::string strEarlier;
    std::size_t nStart = 0;
    for (std::size_t nEnd; (nEnd = strStream.find('\n', nStart)) != std::string::npos;
         nStart = nEnd + 1) {
        std::string strLine = strStream.substr(nStart, nEnd - nStart);
        strLine.erase(strLine.find_last_not_of("\r\n") + 1);
        if (IsCodeLine(strLine) && (strLine.size() == 3 || strLine[3] == ' ')) {
            std::string strReply = strLine;
            if (!strEarlier.empty())
                strReply = strLine.substr(0, 3) + " " + strEarlier +
                           (strLine.size() > 4 ? " " + strLine.substr(4) : std::string());
            replies.push_back(strReply);
            strEarlier.clear();
            continue;
        }
        std::string strText = strLine;
        if (IsCodeLine(strText) && strText.size() >= 4 && strText[3] == '-')
            strText.erase(0, 4);
        strText.erase(0, strText.find_first_not_of(' '));
        // The earlier lines keep a bounded part, cut where the bound falls.
        if (strText.empty() || strEarlier.size() >= CFtpReplyLines::kMaxReplyBytes)
            continue;
        const std::size_t nRoom = CFtpReplyLines::kMaxReplyBytes - strEarlier.size();
        strEarlier += (strEarlier.empty() ? "" : " ") + strText.substr(0, nRoom);
    }
    return replies;
}

// True when no line of the stream is longer than the reader keeps of an unended one.
bool LinesFitBound(const std::string& strStream) {
    std::size_t nStart = 0;
    while (nStart <= strStream.size()) {
        const std::size_t nEnd = std::min(strStream.find('\n', nStart), strStream.size());
        if (nEnd - nStart > CFtpReplyLines::kMaxPendingBytes)
            return false;
        nStart = nEnd + 1;
    }
    return true;
}

void CheckFinalLine(const std::string& strLine) {
    FUZZ_CHECK(strLine.size() >= 3);
    // A reply's line end is gone; a bounded cut of its earlier lines may end in any byte, which
    // the log's filter makes safe.
    FUZZ_CHECK(strLine.find('\n') == std::string::npos);
    const int nCode = FtpReplyCode(strLine);
    FUZZ_CHECK(nCode >= 0 && nCode <= 999);
    FUZZ_CHECK(std::to_string(1000 + nCode).substr(1) == strLine.substr(0, 3));
}

void CheckLogSafe(const std::string& strText, const std::string& strPassword) {
    const std::string strSafe = LogSafeText(strText, strPassword);
    FUZZ_CHECK(fuzz::IsValidUtf8(strSafe));
    FUZZ_CHECK(!fuzz::HasLineOrDirectionCharacter(strSafe));
    // Text the filter leaves alone changes only where the password is masked.
    if (SafePeerText(strText) == strText)
        FUZZ_CHECK(strPassword.empty() || strSafe.find("****") != std::string::npos ||
                   strSafe == strText);
}

// A password that a server echoes between blanks is masked wherever it stands.
void CheckEchoedPassword(const std::string& strLine, const std::string& strPassword) {
    const bool bPlainWord =
        !strPassword.empty() && fuzz::IsValidUtf8(strPassword) &&
        std::none_of(strPassword.begin(), strPassword.end(), [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '*';
        });
    if (!bPlainWord)
        return;
    const std::string strEcho = "530 " + strPassword + " " + strLine;
    FUZZ_CHECK(LogSafeText(strEcho, strPassword).find(" " + strPassword + " ") ==
               std::string::npos);
}

// A mode from a fact line goes into a command: it is nothing or exactly three octal digits.
void CheckMode(const std::string& strFacts) {
    const std::string strMode = FtpUnixMode(strFacts);
    FUZZ_CHECK(strMode.empty() ||
               (strMode.size() == 3 && std::all_of(strMode.begin(), strMode.end(),
                                                   [](char c) { return c >= '0' && c <= '7'; })));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    const std::string strPassword = provider.ConsumeRandomLengthString(16);
    const std::string strCommand = provider.ConsumeRandomLengthString(64);
    const std::uint32_t nCutSeed = provider.ConsumeIntegral<std::uint32_t>();
    const std::string strStream = provider.ConsumeRemainingBytesAsString();

    const std::string_view verb = FtpCommandVerb(strCommand);
    FUZZ_CHECK(std::string_view(strCommand).starts_with(verb));
    FUZZ_CHECK(verb.find_first_of(" \r\n") == std::string_view::npos);
    FUZZ_CHECK(verb.size() == strCommand.size() || std::strchr(" \r\n", strCommand[verb.size()]));

    // The stream once whole and once in pieces of 1 to 64 bytes, as libcurl may hand it over.
    CFtpReplyLines whole;
    CFtpReplyLines pieces;
    const std::vector<std::string> wholeLines = whole.Take(strStream);
    std::vector<std::string> pieceLines;
    std::uint32_t nState = nCutSeed | 1;
    for (std::size_t nAt = 0; nAt < strStream.size();) {
        nState ^= nState << 13, nState ^= nState >> 17, nState ^= nState << 5;
        const std::size_t nPiece = std::min<std::size_t>(1 + nState % 64, strStream.size() - nAt);
        for (std::string& strLine : pieces.Take(std::string_view(strStream).substr(nAt, nPiece)))
            pieceLines.push_back(std::move(strLine));
        FUZZ_CHECK(pieces.PendingBytes() <= CFtpReplyLines::kMaxPendingBytes);
        nAt += nPiece;
    }
    FUZZ_CHECK(whole.PendingBytes() <= CFtpReplyLines::kMaxPendingBytes);
    if (LinesFitBound(strStream)) {
        const std::vector<std::string> expected = FinalLinesOf(strStream);
        FUZZ_CHECK(wholeLines == expected);
        FUZZ_CHECK(pieceLines == expected);
    }
    for (const std::string& strLine : pieceLines) {
        CheckFinalLine(strLine);
        CheckLogSafe(strLine, strPassword);
        CheckEchoedPassword(strLine, strPassword);
    }
    CheckLogSafe(strStream, strPassword);
    CheckMode(strStream);
    return 0;
}
