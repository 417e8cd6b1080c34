// The upload thread: a job slot, the queue of what goes back to the window, and the checkers'
// log, question and beep that forward to the window's thread.
#include "transfer/UploadWorker.h"

#include "log/LogSink.h"
#include "platform/Sound.h"
#include "transfer/CancelFlag.h"
#include "transfer/CertificateQuestion.h"
#include "transfer/KeptConnections.h"
#include "transfer/ServerNotes.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

// The checkers' log: each line goes to the window's thread, behind the ones before it.
class CForwardedLog : public CLogSink {
public:
    explicit CForwardedLog(CUploadWorker::Shared& shared) : m_shared(shared) {}
    void AddLog(std::string strMessage) override;

private:
    CUploadWorker::Shared& m_shared;
};

// Each question a checker can put, asked on the window's thread while the worker waits.
class CForwardedQuestion : public CCertificateQuestion {
public:
    explicit CForwardedQuestion(CUploadWorker::Shared& shared) : m_shared(shared) {}
    bool AskTrust(const PeerCertificateFacts& facts) override;
    bool AskHostKeyTrust(const HostKeyFacts& facts) override;
    bool AskPassphrase(const std::string& strKeyFile, std::string& strPassphrase) override;

private:
    CUploadWorker::Shared& m_shared;
};

} // namespace

struct CUploadWorker::Shared : std::enable_shared_from_this<CUploadWorker::Shared> {
    std::mutex mutex;
    std::condition_variable changed; // a job came, a job ended, an answer came, or a cancel
    // Window side; touched on the window's thread only.
    CLogSink* pLog = nullptr;
    CCertificateQuestion* pQuestion = nullptr;
    CCancelFlag cancel;
    std::shared_ptr<CServerNotes> pServerNotes = std::make_shared<CServerNotes>();
    std::shared_ptr<CKeptConnections> pKept;
    // Worker side, what the checkers are given.
    CForwardedLog log{*this};
    CForwardedQuestion question{*this};

    // Under mutex:
    std::deque<std::function<void()>> toWindow; // lines, beeps, questions and ends of uploads
    bool bDeliveryPosted = false;
    bool bClosed = false; // the window side is gone: nothing more reaches it
    std::function<void()> job;
    bool bBusy = false;
    bool bQuit = false;

    // Queues fn for the window's thread, behind everything queued before it.
    void Post(std::function<void()> fn) {
        std::lock_guard lock(mutex);
        if (bClosed)
            return;
        toWindow.push_back(std::move(fn));
        if (std::exchange(bDeliveryPosted, true))
            return;
        // Held weakly: once the worker is gone, a late delivery finds nothing to do.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [pWeak = weak_from_this()] {
                if (const std::shared_ptr<Shared> pShared = pWeak.lock())
                    pShared->Deliver();
            },
            Qt::QueuedConnection);
    }

    // Runs what was queued, on the window's thread, in its order. A question's modal box runs
    // the event loop inside an item; a delivery nested there takes only what came after.
    void Deliver() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard lock(mutex);
                if (toWindow.empty() || bClosed) {
                    bDeliveryPosted = false;
                    return;
                }
                fn = std::move(toWindow.front());
                toWindow.pop_front();
            }
            fn();
        }
    }

    // Runs ask on the window's thread and waits for its answer; a cancel ends the wait with no.
    template <class T> T Call(std::function<T()> ask, const T& no) {
        auto pAnswer = std::make_shared<std::optional<T>>();
        Post([this, pAnswer, ask = std::move(ask), no] {
            T answer = cancel.IsSet() ? no : ask();
            std::lock_guard lock(mutex);
            *pAnswer = answer;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pAnswer->has_value() || cancel.IsSet() || bClosed; });
        return cancel.IsSet() ? no : pAnswer->value_or(no);
    }

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            // Kept connections unused for a while are closed here, on this thread, never under
            // the lock: a close sends QUIT and may wait for its reply.
            lock.unlock();
            const CKeptConnections::Clock::time_point tNextIdle =
                pKept->CloseIdle(CKeptConnections::Clock::now());
            lock.lock();
            const auto IsCalled = [&] { return bQuit || job; };
            if (tNextIdle == CKeptConnections::Clock::time_point::max())
                changed.wait(lock, IsCalled);
            else
                changed.wait_until(lock, tNextIdle, IsCalled);
            if (bQuit && !job)
                break;
            if (!job)
                continue;
            std::function<void()> run = std::move(job);
            job = nullptr;
            lock.unlock();
            run();
            // Whatever the job held goes here, not on the window's thread.
            run = nullptr;
            lock.lock();
            bBusy = false;
            changed.notify_all();
        }
        // Watching stops or the program ends: every kept connection says QUIT and closes.
        lock.unlock();
        pKept->CloseAll();
    }
};

namespace {

void CForwardedLog::AddLog(std::string strMessage) {
    m_shared.Post([pShared = &m_shared, strMessage = std::move(strMessage)]() mutable {
        pShared->pLog->AddLog(std::move(strMessage));
    });
}

bool CForwardedQuestion::AskTrust(const PeerCertificateFacts& facts) {
    return m_shared.Call<bool>(
        [pShared = &m_shared, facts] { return pShared->pQuestion->AskTrust(facts); }, false);
}

bool CForwardedQuestion::AskHostKeyTrust(const HostKeyFacts& facts) {
    return m_shared.Call<bool>(
        [pShared = &m_shared, facts] { return pShared->pQuestion->AskHostKeyTrust(facts); }, false);
}

bool CForwardedQuestion::AskPassphrase(const std::string& strKeyFile, std::string& strPassphrase) {
    using Answer = std::optional<std::string>;
    const Answer answer = m_shared.Call<Answer>(
        [pShared = &m_shared, strKeyFile]() -> Answer {
            std::string strAnswer;
            if (!pShared->pQuestion->AskPassphrase(strKeyFile, strAnswer))
                return std::nullopt;
            return strAnswer;
        },
        std::nullopt);
    if (!answer)
        return false;
    strPassphrase = *answer;
    return true;
}

} // namespace

CUploadWorker::CUploadWorker(CLogSink& log, CCertificateQuestion& question,
                             std::chrono::milliseconds idleClose)
    : m_pShared(std::make_shared<Shared>()) {
    m_pShared->pKept =
        std::make_shared<CKeptConnections>(std::clamp<CKeptConnections::Clock::duration>(
            idleClose, CKeptConnections::Clock::duration::zero(), CKeptConnections::kIdleClose));
    m_pShared->pLog = &log;
    m_pShared->pQuestion = &question;
    m_thread = std::thread([pShared = m_pShared] { pShared->Run(); });
}

CUploadWorker::~CUploadWorker() {
    (void)Cancel(kCancelWait);
    {
        std::lock_guard lock(m_pShared->mutex);
        m_pShared->bClosed = true;
        m_pShared->bQuit = true;
        m_pShared->toWindow.clear();
        m_pShared->changed.notify_all();
    }
    // Joined, never left behind: a clean-up still running would act for a watch started later.
    // Every wait of an upload ends at the stop, so the join is short.
    m_thread.join();
}

void CUploadWorker::Attach(CUploadJob& job) {
    UploadServices services;
    services.pLog = &m_pShared->log;
    services.pQuestion = &m_pShared->question;
    services.pCancel = &m_pShared->cancel;
    // libcanberra's player and the tests' beep observer live on the window's thread.
    services.fnBeep = [pShared = m_pShared.get()](unsigned nKind) {
        pShared->Post([nKind] { platform::MessageBeep(nKind); });
    };
    services.pServerNotes = m_pShared->pServerNotes;
    services.pKept = m_pShared->pKept;
    job.Attach(services);
}

bool CUploadWorker::StartUploads(std::shared_ptr<const Checkers> pCheckers,
                                 std::function<void()> onDone) {
    std::lock_guard lock(m_pShared->mutex);
    if (m_pShared->bBusy || m_pShared->bClosed)
        return false;
    m_pShared->bBusy = true;
    m_pShared->job = [pShared = m_pShared.get(), pCheckers = std::move(pCheckers),
                      onDone = std::move(onDone)] {
        for (const std::shared_ptr<CUploadJob>& pChecker : *pCheckers) {
            if (pShared->cancel.IsSet())
                break;
            pChecker->UploadChange();
        }
        pShared->Post(onDone);
    };
    m_pShared->changed.notify_all();
    return true;
}

bool CUploadWorker::Cancel(std::chrono::milliseconds timeout) {
    m_pShared->cancel.Set();
    // The answer no longer counts: an open question closes now, not when the user answers it.
    m_pShared->pQuestion->Withdraw();
    bool bEnded = false;
    {
        std::unique_lock lock(m_pShared->mutex);
        m_pShared->changed.notify_all();
        bEnded = m_pShared->changed.wait_for(lock, timeout, [&] { return !m_pShared->bBusy; });
    }
    Deliver();
    return bEnded;
}

void CUploadWorker::Deliver() {
    m_pShared->Deliver();
}
