// What the upload thread runs and gives: a job that uploads one change, and the services it
// reaches the window through.
#pragma once

#include <functional>
#include <memory>

class CCancelFlag;
class CCertificateQuestion;
class CKeptConnections;
class CLogSink;
class CServerNotes;

// The window's log, question, stop and beep as the upload thread hands them on.
struct UploadServices {
    CLogSink* pLog = nullptr;
    CCertificateQuestion* pQuestion = nullptr;
    const CCancelFlag* pCancel = nullptr;
    std::function<void(unsigned)> fnBeep;
    std::shared_ptr<CServerNotes> pServerNotes;
    // The logged-in stores kept between uploads, for the time of watching.
    std::shared_ptr<CKeptConnections> pKept;
};

class CUploadJob {
public:
    virtual ~CUploadJob() = default;
    // Takes the services every later upload reports through.
    virtual void Attach(const UploadServices& services) = 0;
    // Uploads the change the window's change test saw, with its report, on the upload thread.
    virtual void UploadChange() = 0;
};
