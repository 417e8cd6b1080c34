// The activity log's text: lines newest first, cut to 1024 bytes on a character boundary.
#include "log/LogText.h"

#include "log/PeerText.h"

namespace logtext {

std::string FormatTimeOfDay(std::time_t tNow) {
    std::tm tmLocal{};
    localtime_r(&tNow, &tmLocal);
    char szTime[16] = {};
    std::strftime(szTime, sizeof szTime, "%H:%M:%S", &tmLocal);
    return szTime;
}

std::string CutAtCharacter(const std::string& strText, std::size_t nMaxBytes) {
    if (strText.size() <= nMaxBytes)
        return strText;
    std::size_t nEnd = nMaxBytes;
    // Step back over continuation bytes (10xxxxxx) to the lead byte of the split character.
    while (nEnd > 0 && (static_cast<unsigned char>(strText[nEnd]) & 0xC0) == 0x80)
        --nEnd;
    return strText.substr(0, nEnd);
}

std::string PrependLine(const std::string& strLog, const std::string& strTime,
                        const std::string& strMessage) {
    // Whatever a message carries (a server's reply, a certificate's name, a file's name), only
    // the line end written here ends a line: a message can never forge a line of its own.
    const std::string strSafe = SafePeerText(strMessage);
    std::string strNew;
    strNew.reserve(strTime.size() + strSafe.size() + 3 + strLog.size());
    strNew.append(strTime).append(" ").append(strSafe).append("\r\n").append(strLog);
    return CutAtCharacter(strNew, kMaxLogBytes);
}

} // namespace logtext
