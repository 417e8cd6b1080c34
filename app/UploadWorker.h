// The thread that runs the checkers' passes, so that the window keeps painting and taking clicks
// while a file is uploaded, and what the checkers see of the window from there.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CCertificateQuestion;
class CFileUpdateCheck;
class CLogSink;

namespace platform {
class CDirectoryHandle;
} // namespace platform

class CUploadWorker {
public:
    // Lines, beeps and questions of the checkers reach these on the thread that makes the
    // worker, in the order the checkers gave them; the worker's thread starts here and runs
    // until the worker goes.
    CUploadWorker(CLogSink& log, CCertificateQuestion& question);
    // Abandons a running pass and waits for it as Cancel() does; a pass that outlasts that
    // keeps what it uses alive by itself, and nothing of it reaches the window any more.
    ~CUploadWorker();

    CUploadWorker(const CUploadWorker&) = delete;
    CUploadWorker& operator=(const CUploadWorker&) = delete;

    // Gives the checker the worker's log, question, cancel flag and beep.
    void Attach(CFileUpdateCheck& checker);

    // Runs OnFileChanged of every checker, in their order, on the worker's thread; onDone then
    // runs on the window's thread after the pass's last line. The checkers and the directory
    // stay alive until the pass is over. False, and nothing done, while a pass is running.
    using CHECKERS = std::vector<std::shared_ptr<CFileUpdateCheck>>;
    bool StartPass(std::shared_ptr<const CHECKERS> pCheckers,
                   std::shared_ptr<const platform::CDirectoryHandle> pDirectory,
                   std::function<void()> onDone);

    // Abandons the running pass: the upload in progress ends within about 100 ms (its cancelled
    // line), no further checker is called and an open question counts as No. Waits at most
    // timeout for it, then hands every line, beep and onDone it gave so far to the window.
    // True once no pass runs. The flag stays set until ResetCancel().
    bool Cancel(std::chrono::milliseconds timeout);
    void ResetCancel();

    // Hands what the worker gave so far to the window now (on the window's thread).
    void Deliver();

    // The time to wait for a cancelled pass: an abandoned transfer ends within 100 ms.
    static constexpr std::chrono::milliseconds kCancelWait{400};

    struct SHARED;

private:
    std::shared_ptr<SHARED> m_pShared;
    std::thread m_thread;
};
