// Where the watcher and the upload send their events: the activity log popup in the program.
#pragma once

#include <string>

class CLogSink {
public:
    virtual ~CLogSink() = default;
    // Takes the bare message; the sink adds the time of day.
    virtual void AddLog(std::string strMessage) = 0;
};
