// A log sink and a beep watch for tests: every message and every beep, in their order.
#pragma once

#include "log/LogSink.h"
#include "platform/Sound.h"

#include <string>
#include <vector>

class CRecordingLogSink : public CLogSink {
public:
    void AddLog(std::string strMessage) override { m_lines.push_back(std::move(strMessage)); }
    std::vector<std::string> m_lines;
};

// Records the beeps while it lives.
class CBeepRecorder {
public:
    CBeepRecorder() {
        platform::SetBeepObserver([this](unsigned nKind) { m_beeps.push_back(nKind); });
    }
    ~CBeepRecorder() { platform::SetBeepObserver({}); }
    CBeepRecorder(const CBeepRecorder&) = delete;
    CBeepRecorder& operator=(const CBeepRecorder&) = delete;
    std::vector<unsigned> m_beeps;
};
