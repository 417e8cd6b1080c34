// The activity log's text rules: the time stamp, the line format and the cut at 1024 bytes.
#pragma once

#include <ctime>
#include <string>

namespace logtext {

inline constexpr std::size_t kMaxLogBytes = 1024;

// "%H:%M:%S" of the local time.
std::string FormatTimeOfDay(std::time_t tNow);

// The new line (time, blank, message, CRLF) in front of the old text, cut to 1024 bytes; a UTF-8
// character that the cut would split is dropped whole, so the text is always valid UTF-8. The
// message goes in as SafePeerText makes it: one line, in the order it was written.
std::string PrependLine(const std::string& strLog, const std::string& strTime,
                        const std::string& strMessage);

// Longest prefix of at most nMaxBytes bytes that does not end inside a UTF-8 character.
std::string CutAtCharacter(const std::string& strText, std::size_t nMaxBytes);

} // namespace logtext
