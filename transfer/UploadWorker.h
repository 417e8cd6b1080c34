// The thread that runs the checkers' uploads, so that the window keeps painting and taking clicks
// while a file is uploaded, and what the checkers see of the window from there.
#pragma once

#include "transfer/KeptConnections.h"
#include "transfer/UploadJob.h"

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CCertificateQuestion;
class CLogSink;

class CUploadWorker {
public:
    // Lines, beeps and questions of the checkers reach these on the thread that makes the
    // worker, in the order the checkers gave them; the worker's thread starts here and runs
    // until the worker goes.
    // A kept connection unused for idleClose is closed (at most a minute; tests shorten it).
    CUploadWorker(CLogSink& log, CCertificateQuestion& question,
                  std::chrono::milliseconds idleClose = CKeptConnections::kIdleClose);
    // Abandons running uploads, hands their last lines to the window and joins the thread: every
    // wait of an upload ends within half a second of a stop.
    ~CUploadWorker();

    CUploadWorker(const CUploadWorker&) = delete;
    CUploadWorker& operator=(const CUploadWorker&) = delete;

    // Gives the job the worker's log, question, cancel flag, beep and the notes on servers of
    // this start of watching.
    void Attach(CUploadJob& job);

    // Runs UploadChange() of each checker, in their order, on the worker's thread; onDone then
    // runs on the window's thread after the last line. The checkers stay alive until then. False,
    // and nothing done, while uploads are running.
    using Checkers = std::vector<std::shared_ptr<CUploadJob>>;
    bool StartUploads(std::shared_ptr<const Checkers> pCheckers, std::function<void()> onDone);

    // Abandons the running uploads: the one in progress ends at once, whatever it waits for, and
    // removes its temporary file within 300 ms (its cancelled line), no further checker is called
    // and an open question counts as No. Waits at most timeout for it, then hands every line, beep
    // and onDone it gave so far to the window. True once nothing runs. The flag stays set for the
    // worker's life.
    bool Cancel(std::chrono::milliseconds timeout);

    // Hands what the worker gave so far to the window now (on the window's thread).
    void Deliver();

    // The time to wait for cancelled uploads: an abandoned transfer ends at once, and the removal
    // of its temporary file is bounded to 300 ms.
    static constexpr std::chrono::milliseconds kCancelWait{500};

    struct Shared;

private:
    std::shared_ptr<Shared> m_pShared;
    std::thread m_thread;
};
