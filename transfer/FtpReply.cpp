// Reading of the control connection: reply lines, reply codes, command verbs and log-safe text.
#include "transfer/FtpReply.h"

#include "log/PeerText.h"

#include <algorithm>

namespace {

bool IsFinalLine(const std::string& strLine) {
    return strLine.size() >= 3 &&
           std::all_of(strLine.begin(), strLine.begin() + 3,
                       [](char c) { return c >= '0' && c <= '9'; }) &&
           (strLine.size() == 3 || strLine[3] == ' ');
}

bool IsWordByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0x80;
}

// Masks the password where it stands as a word of its own, as a server that echoes it would put
// it; inside a longer word it is left, or a one-letter password would garble every reply.
void MaskPassword(std::string& strText, const std::string& strPassword) {
    if (strPassword.empty())
        return;
    for (std::size_t nAt = 0; (nAt = strText.find(strPassword, nAt)) != std::string::npos;) {
        const std::size_t nEnd = nAt + strPassword.size();
        const bool bWordStart =
            nAt == 0 || !IsWordByte(strText[nAt - 1]) || !IsWordByte(strPassword.front());
        const bool bWordEnd =
            nEnd == strText.size() || !IsWordByte(strText[nEnd]) || !IsWordByte(strPassword.back());
        if (bWordStart && bWordEnd) {
            strText.replace(nAt, strPassword.size(), "****");
            nAt += 4;
        } else {
            ++nAt;
        }
    }
}

} // namespace

std::vector<std::string> CFtpReplyLines::Take(std::string_view bytes) {
    std::vector<std::string> replies;
    m_strBytes.append(bytes);
    for (std::size_t nEnd; (nEnd = m_strBytes.find('\n')) != std::string::npos;) {
        std::string strLine = m_strBytes.substr(0, nEnd);
        m_strBytes.erase(0, nEnd + 1);
        while (!strLine.empty() && (strLine.back() == '\r' || strLine.back() == '\n'))
            strLine.pop_back();
        if (!IsFinalLine(strLine)) {
            m_nReplyBytes += strLine.size();
            TakeEarlierLine(strLine);
            continue;
        }
        replies.push_back(Joined(strLine));
        m_strEarlier.clear();
        m_nReplyBytes = 0;
        m_bOverlong = false;
    }
    if (m_strBytes.size() > kMaxPendingBytes) {
        m_nReplyBytes += m_strBytes.size();
        m_strBytes.clear();
        m_bOverlong = true;
    }
    return replies;
}

void CFtpReplyLines::TakeEarlierLine(std::string_view line) {
    // "451-" and "451 " open the lines of a multi-line reply; lines without a code belong to it
    // as they stand.
    if (line.size() >= 4 && IsFinalLine(std::string(line.substr(0, 3))) &&
        (line[3] == '-' || line[3] == ' '))
        line.remove_prefix(4);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (line.empty() || m_strEarlier.size() >= kMaxReplyBytes)
        return;
    m_strEarlier += (m_strEarlier.empty() ? "" : " ") +
                    std::string(line.substr(0, kMaxReplyBytes - m_strEarlier.size()));
}

std::string CFtpReplyLines::Joined(const std::string& strFinalLine) const {
    // Servers give the cause in the first lines and figures in the last (Pure-FTPd's "451-" lines
    // before "451 0.001 seconds"), so the whole reply is what names it.
    if (m_strEarlier.empty())
        return strFinalLine;
    std::string strJoined = strFinalLine.substr(0, 3) + " " + m_strEarlier;
    if (strFinalLine.size() > 4)
        strJoined += " " + strFinalLine.substr(4);
    return strJoined;
}

int FtpReplyCode(const std::string& strFinalLine) {
    return std::stoi(strFinalLine.substr(0, 3));
}

std::string_view FtpCommandVerb(std::string_view command) {
    return command.substr(0, command.find_first_of(" \r\n"));
}

std::string FtpFact(std::string_view factsLine, std::string_view fact) {
    std::string strLower(factsLine.substr(0, factsLine.find_first_of("\r\n")));
    std::transform(strLower.begin(), strLower.end(), strLower.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    // The facts end at the blank before the path; a path may hold anything.
    const std::size_t nFactsEnd = strLower.find(' ', strLower.find_first_not_of(' '));
    std::size_t nAt = strLower.find(fact);
    if (nAt == std::string::npos || (nFactsEnd != std::string::npos && nAt > nFactsEnd) ||
        (nAt > 0 && strLower[nAt - 1] != ';' && strLower[nAt - 1] != ' '))
        return {};
    nAt += fact.size();
    const std::size_t nEnd = strLower.find(';', nAt);
    if (nEnd == std::string::npos)
        return {};
    return strLower.substr(nAt, nEnd - nAt);
}

std::string FtpUnixMode(std::string_view factsLine) {
    const std::string strMode = FtpFact(factsLine, "unix.mode=");
    if (strMode.size() < 3 || strMode.size() > 4 ||
        !std::all_of(strMode.begin(), strMode.end(), [](char c) { return c >= '0' && c <= '7'; }))
        return {};
    // The permission bits only: set-user-ID and the like are not the upload's to carry over.
    return strMode.substr(strMode.size() - 3);
}

std::int64_t FtpFactSize(std::string_view factsLine) {
    const std::string strSize = FtpFact(factsLine, "size=");
    if (strSize.empty() || strSize.size() > 18 ||
        !std::all_of(strSize.begin(), strSize.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    return std::stoll(strSize);
}

std::string LogSafeText(std::string_view text, const std::string& strPassword) {
    std::string strSafe = SafePeerText(text);
    // The password as the echo of it reads once made safe, so that a character of it that
    // became a blank does not let the rest show; one of blanks only would mask every blank.
    const std::string strSafePassword = SafePeerText(strPassword);
    if (strSafePassword.find_first_not_of(' ') != std::string::npos)
        MaskPassword(strSafe, strSafePassword);
    return strSafe;
}
