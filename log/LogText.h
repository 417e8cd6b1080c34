// The activity log's text and its display count, kept apart from the popup that shows them.
#pragma once

#include <ctime>
#include <string>

namespace logtext {

inline constexpr std::size_t kMaxLogBytes = 1024;
inline constexpr int kTicksPerLine = 40;
inline constexpr int kTicksCeiling = 100;

// "%H:%M:%S" of the local time.
std::string FormatTimeOfDay(std::time_t tNow);

// The new line (time, blank, message, CRLF) in front of the old text, cut to 1024 bytes; a UTF-8
// character that the cut would split is dropped whole, so the text is always valid UTF-8.
std::string PrependLine(const std::string& strLog, const std::string& strTime,
                        const std::string& strMessage);

// Longest prefix of at most nMaxBytes bytes that does not end inside a UTF-8 character.
std::string CutAtCharacter(const std::string& strText, std::size_t nMaxBytes);

// The display count after a line: 40 more while below 100, else unchanged.
inline int CountAfterLine(int nShowTicks) {
    return nShowTicks < kTicksCeiling ? nShowTicks + kTicksPerLine : nShowTicks;
}

} // namespace logtext
