// The activity log's state: its text, newest line first, and how long the popup stays up.
#pragma once

#include <string>

class CLogModel {
public:
    // What the popup does at one tick of its 100 ms timer.
    struct CTick {
        bool bShow = false;    // the count was running: the popup must be on screen
        bool bRepaint = false; // the text changed since the previous tick
        bool bHide = false;    // the count has just run out
    };

    // Puts the line (time, blank, message, CRLF) in front of the text, cut to 1024 bytes, and
    // keeps the popup up 40 ticks longer while the count is below 100.
    void AddLine(const std::string& strTime, const std::string& strMessage);

    // Counts one tick down; the text of this tick becomes the one to compare the next tick with.
    CTick Tick();

    std::string m_strShown; // the text at the previous tick
    int m_nShowTicks = 0;   // ticks the popup stays up; 0 hidden, never above 139
    std::string m_strLog;   // the whole text, at most 1024 bytes
};
