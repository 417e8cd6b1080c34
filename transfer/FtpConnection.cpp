// One FTP store over libcurl: the copy under a temporary name, its rename onto the name once the
// server has confirmed it, the move-aside order where RNTO does not replace, and the removal of
// what a failed store left behind.
#include "transfer/FtpConnection.h"

#include "log/Format.h"
#include "platform/Socket.h"
#include "res/Strings.h"
#include "transfer/CurlTransfer.h"
#include "transfer/CurlVersionGuard.h"
#include "transfer/WholeFile.h"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

namespace {

// The verbs of the commands a batch sends after the login, in the order given.
bool IsBatchVerb(std::string_view verb) {
    return verb == "RNFR" || verb == "RNTO" || verb == "DELE" || verb == "SITE" || verb == "MLST";
}

// What one batch of commands hears, from libcurl's trace of the control connection.
struct CommandTrace {
    CFtpReplyLines replyLines;
    std::size_t nSent = 0;  // commands of the batch sent so far
    bool bMlstSent = false; // the last command sent was MLST
    std::string strFacts;
    std::vector<int> codes;
    std::vector<std::string> replies;
    bool bQuitSent = false;
};

int OnCommandsDebug(CURL*, curl_infotype nType, char* pData, std::size_t nSize, void* pTrace) {
    auto* pCommands = static_cast<CommandTrace*>(pTrace);
    const std::string_view bytes(pData, nSize);
    if (nType == CURLINFO_HEADER_OUT) {
        const std::string_view verb = FtpCommandVerb(bytes);
        pCommands->bQuitSent = pCommands->bQuitSent || verb == "QUIT";
        if (IsBatchVerb(verb))
            ++pCommands->nSent;
        pCommands->bMlstSent = verb == "MLST";
    } else if (nType == CURLINFO_HEADER_IN && pCommands->nSent > 0 && !pCommands->bQuitSent) {
        if (pCommands->bMlstSent && pCommands->strFacts.empty() && bytes.size() > 1 &&
            bytes.front() == ' ')
            pCommands->strFacts = bytes.substr(1);
        for (std::string& strLine : pCommands->replyLines.Take(bytes)) {
            if (pCommands->codes.size() < pCommands->nSent) {
                pCommands->codes.push_back(FtpReplyCode(strLine));
                pCommands->replies.push_back(std::move(strLine));
            }
        }
    }
    return 0;
}

} // namespace

CFtpConnection::CFtpConnection(const UploadTimeouts& timeouts, const TrustOptions& tls)
    : m_timeouts(timeouts), m_tlsOptions(tls) {}

CFtpConnection::~CFtpConnection() {
    m_pReader.reset();
    CloseConnection();
    ReleaseHeldSockets();
}

void CFtpConnection::CloseConnection() {
    // The multi handle's clean-up sends QUIT on every connection it holds and waits for the
    // reply by libcurl's own bound, which is minutes; a server that does not answer at once has
    // its socket shut down, which ends the wait.
    if (m_pMulti && m_nControlSocket >= 0) {
        std::mutex mutex;
        std::condition_variable closed;
        bool bClosed = false;
        std::thread guard([&] {
            std::unique_lock lock(mutex);
            if (!closed.wait_for(lock, kQuitWait, [&] { return bClosed; }))
                WakeSockets();
        });
        m_pMulti.reset();
        {
            std::lock_guard lock(mutex);
            bClosed = true;
        }
        closed.notify_all();
        guard.join();
    }
    m_pMulti.reset();
    m_pCurl.reset();
    m_nControlSocket = -1;
    m_strEnteredDirectory.clear();
}

UploadResult CFtpConnection::Store(const StoreRequest& store, const platform::CLocalFile& file,
                                   const platform::LocalFileFacts& before) {
    m_state = UploadState{};
    m_tls.Reset();
    m_pFile = &file;
    m_before = before;
    m_strRemotePath = store.strRemotePath;
    m_strDirectory = store.strDirectory;
    m_state.bTls = store.address.nSecurity != FtpSecurity::Plain;
    if (m_state.bTls && !store.bPassive && CurlLosesActiveModeTls())
        return UploadFailure::Text(
            UploadStep::Connect,
            FormatText(res::kTlsActiveModeUnsafe, curl_version_info(CURLVERSION_NOW)->version));
    UploadFailure failure;
    bool bStored = false;
    {
        // A stop shuts the connection's sockets down, which ends libcurl's own waits at once.
        const CCancelFlag::CWaker waker(m_pCancel, [this] { WakeSockets(); });
        const bool bKept = HoldsConnection();
        bStored = Transfer(store, file, failure, false);
        const auto Again = [&](bool bFresh) {
            m_state = UploadState{};
            m_tls.Reset();
            m_state.bTls = store.address.nSecurity != FtpSecurity::Plain;
            bStored = Transfer(store, file, failure, bFresh);
        };
        if (!bStored && bKept && KeptConnectionLost(m_nLastResult)) {
            Again(true);
        } else if (!bStored && StoreRefusedInKnownDirectory()) {
            m_strEnteredDirectory.clear();
            Again(!HoldsConnection());
        }
    }
    if (bStored)
        return {};
    if (!store.bDirect && m_state.bFinalReplySeen && m_state.nStoreCode < 300 &&
        m_state.nRenameCode != 0)
        return PutInPlaceAfterRefusal(store);
    return StoreFailure(store, std::move(failure));
}

UploadFailure CFtpConnection::StoreFailure(const StoreRequest& store, UploadFailure failure) {
    if (store.bDirect)
        return failure;
    const int nCode = m_state.nStoreCode;
    // The temporary copy needs room beside the copy in place; the sizes say how much. The copy
    // is the step that failed however the reply was met: during the copy, as the final reply,
    // or after the data connection broke (which of them is the server's and libcurl's timing).
    if (IsFtpWriteFailure(nCode)) {
        AskOldCopy(store);
        failure =
            NoRoomFailure(UploadStep::Copy, LogSafeText(m_state.strStoreReply, store.strPassword),
                          static_cast<std::int64_t>(m_before.nSize), m_state.nOldSize);
    }
    // A STOR refused at once made no file.
    if (m_state.bStoreRefused) {
        if (IsFtpNameRefusal(nCode))
            failure =
                TemporaryRefusedFailure(LogSafeText(m_state.strStoreReply, store.strPassword));
        return failure;
    }
    // One never answered may have made one, and is removed too, but said to be left over only
    // where the server had begun to write it.
    if (m_state.bStoreSent) {
        const bool bBegun = m_state.bStoreAccepted;
        RemoveTemporary(store, failure);
        if (!bBegun)
            failure.strLeftOver.clear();
    }
    return failure;
}

bool CFtpConnection::Transfer(const StoreRequest& store, const platform::CLocalFile& file,
                              UploadFailure& failure, bool bFresh) {
    if (!m_bKeep || !m_pCurl || bFresh) {
        CloseConnection();
        m_pCurl.reset(curl_easy_init());
        m_pMulti.reset(curl_multi_init());
    }
    if (!m_pCurl || !m_pMulti) {
        failure = UploadFailure::Text(UploadStep::Connect, curl_easy_strerror(CURLE_FAILED_INIT));
        return false;
    }
    m_state.nControlSocket = m_nControlSocket;
    m_state.bDirectoryKnown = m_bKeep && HoldsConnection() && !m_strEnteredDirectory.empty() &&
                              m_strEnteredDirectory == store.strDirectory;
    m_szCurlError[0] = 0;
    const std::string strStorePath =
        store.bDirect ? store.strRemotePath : TemporaryRemotePath(store.strRemotePath);
    CURLcode nResult = SetConnectionOptions(m_pCurl.get(), store, strStorePath);
    if (nResult == CURLE_OK)
        nResult = SetStoreOptions(store, strStorePath);
    if (nResult == CURLE_OK) {
        m_pReader = std::make_unique<CPieceReader>(file, m_before.nSize, !store.bBinary);
        // Until the copy begins, a reply on the control connection is read as soon as it comes,
        // whatever else libcurl waits for.
        nResult = PerformTransfer(
            m_pMulti.get(), m_pCurl.get(), m_pCancel,
            [this] { return m_state.nStep < UploadStep::Copy ? m_state.nControlSocket : -1; },
            [this] { return m_state.bPassiveReplyTaken; });
    }
    m_nLastResult = nResult;
    // Unless kept, the connection ends here, before any clean-up opens another one.
    if (!m_bKeep)
        CloseConnection();
    ReleaseHeldSockets();
    if (nResult == CURLE_OK)
        return true;
    failure = Failure(nResult, store);
    return false;
}

bool CFtpConnection::StoreRefusedInKnownDirectory() const {
    return m_state.bDirectoryKnown && m_state.bStoreRefused && !m_state.bStoreAccepted &&
           (m_pCancel == nullptr || !m_pCancel->IsSet());
}

bool CFtpConnection::KeptConnectionLost(CURLcode nResult) const {
    // Once STOR is sent the server may have begun the file: that store is never sent twice.
    if (m_state.bFreshLogin || m_state.bStoreSent || (m_pCancel != nullptr && m_pCancel->IsSet()))
        return false;
    // "421 Timeout.", "421 Service not available": the server closes the connection.
    if (m_state.bReplyToLastCommand && m_state.nReplyCode == 421)
        return true;
    switch (nResult) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_SSL_CONNECT_ERROR:
        return true;
    default:
        return false;
    }
}

UploadResult CFtpConnection::PutInPlaceAfterRefusal(const StoreRequest& store) {
    const std::string strReply = LogSafeText(m_state.strRenameReply, store.strPassword);
    UploadFailure failure;
    // RNFR names only the copy this store has just made: a refusal there is about renaming on
    // this server at all, never about this file's place.
    const bool bCannotRename =
        FtpRenameRefusal(m_state.nRenameCode) == RenameRefusal::CannotRename ||
        m_state.strRenameVerb == "RNFR";
    if (!bCannotRename)
        AskOldCopy(store);
    if (bCannotRename) {
        failure = CannotRenameFailure(strReply);
    } else if (!m_state.bOldIsFile) {
        // A directory or a link under the name, or a server that does not say: never moved.
        failure = RenameRefusedFailure(store.strRemotePath, strReply);
    } else {
        // Some servers rename only onto a free name (they tell a file's type by MLST): the copy
        // in place moves aside first.
        UploadResult result = MoveAsideAndIn(store);
        if (result.IsOk() || !result.Failure().strText.empty())
            return result;
        failure = RenameRefusedFailure(store.strRemotePath, strReply);
        failure.strLeftOver = result.Failure().strLeftOver;
    }
    if (failure.strLeftOver.empty())
        RemoveTemporary(store, failure);
    return failure;
}

void CFtpConnection::AskOldCopy(const StoreRequest& store) {
    if (!std::exchange(m_state.bOldCopyUnasked, false) ||
        (m_pCancel != nullptr && m_pCancel->IsSet()))
        return;
    const CommandsAnswer answer =
        RunCommands(store, {"*MLST " + store.strRemotePath}, m_timeouts.nReplySeconds * 1000L);
    if (answer.strFacts.empty())
        return;
    m_state.nOldSize = FtpFactSize(answer.strFacts);
    m_state.bOldIsFile = FtpFact(answer.strFacts, "type=") == "file";
}

UploadResult CFtpConnection::MoveAsideAndIn(const StoreRequest& store) {
    const MoveAsidePlan plan = MoveAside(store.strRemotePath);
    std::vector<std::string> commands{"RNFR " + plan.strName, "RNTO " + plan.strAside,
                                      "RNFR " + plan.strTemporary, "RNTO " + plan.strName};
    if (!m_state.strMode.empty())
        commands.push_back("*SITE CHMOD " + m_state.strMode + " " + plan.strName);
    commands.push_back("*DELE " + plan.strAside);
    const CommandsAnswer answer = RunCommands(store, commands, m_timeouts.nReplySeconds * 1000L);
    if (answer.bAllDone)
        return answer.bOptionalRefused ? UploadResult::OkLeaving(plan.strAside) : UploadResult{};
    // Refused before the copy in place moved: the caller reports the first refusal, with an
    // empty text here.
    if (answer.nDone < 2)
        return UploadFailure{};
    UploadFailure failure =
        RenameRefusedFailure(store.strRemotePath, LogSafeText(answer.strReply, store.strPassword));
    const CommandsAnswer back =
        RunCommands(store, {"RNFR " + plan.strAside, "RNTO " + plan.strName},
                    CleanUpBoundMs(m_pCancel != nullptr && m_pCancel->IsSet()));
    if (!back.bAllDone) {
        failure.strText += "。" + FormatText(res::kOldCopyAside, plan.strAside.c_str());
        failure.strLeftOver = plan.strAside;
        return failure;
    }
    RemoveTemporary(store, failure);
    return failure;
}

void CFtpConnection::RemoveTemporary(const StoreRequest& store, UploadFailure& failure) {
    const std::string strTemporary = TemporaryRemotePath(store.strRemotePath);
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    const CommandsAnswer removal =
        RunCommands(store, {"DELE " + strTemporary}, CleanUpBoundMs(bCancelled));
    if (removal.bAllDone)
        return;
    // A DELE refused for a copy the server removed itself is no copy left; after a stop there is
    // no time left to ask.
    if (!bCancelled && removal.nCode != 0 &&
        IsFtpNoSuchFile(RunCommands(store, {"MLST " + strTemporary}, CleanUpBoundMs(false)).nCode))
        return;
    failure.strLeftOver = strTemporary;
}

CFtpConnection::CommandsAnswer CFtpConnection::RunCommands(const StoreRequest& store,
                                                           const std::vector<std::string>& commands,
                                                           long nTimeoutMs) {
    CommandsAnswer answer;
    CurlHandle pCurl(curl_easy_init());
    if (!pCurl)
        return answer;
    CommandList pList;
    for (const std::string& strCommand : commands) {
        curl_slist* pNext = curl_slist_append(pList.get(), strCommand.c_str());
        if (pNext == nullptr)
            return answer;
        (void)pList.release();
        pList.reset(pNext);
    }
    CommandTrace trace;
    CCurlOptions options(pCurl.get());
    options.Fail(SetConnectionOptions(pCurl.get(), store, ""));
    options.Set(CURLOPT_QUOTE, pList.get());
    options.Set(CURLOPT_NOBODY, 1L);
    options.Set(CURLOPT_TIMEOUT_MS, nTimeoutMs);
    options.Set(CURLOPT_CONNECTTIMEOUT_MS, nTimeoutMs);
    options.Set(CURLOPT_DEBUGFUNCTION, &OnCommandsDebug);
    options.Set(CURLOPT_DEBUGDATA, &trace);
    options.Set(CURLOPT_VERBOSE, 1L);
    if (options.Result() != CURLE_OK)
        return answer;
    // A cancel already set would end this at once; the time-out bounds it instead.
    const bool bCancelled = m_pCancel != nullptr && m_pCancel->IsSet();
    const CURLcode nResult = PerformTransfer(pCurl.get(), bCancelled ? nullptr : m_pCancel);
    answer.strFacts = std::move(trace.strFacts);
    for (std::size_t i = 0; i < trace.codes.size() && i < commands.size(); ++i) {
        const bool bOptional = commands[i].front() == '*';
        if (trace.codes[i] < 400) {
            answer.nDone += bOptional ? 0 : 1;
            continue;
        }
        if (bOptional) {
            answer.bOptionalRefused = true;
            continue;
        }
        answer.nCode = trace.codes[i];
        answer.strReply = trace.replies[i];
        return answer;
    }
    answer.bAllDone = nResult == CURLE_OK;
    return answer;
}

void CFtpConnection::WakeSockets() {
    std::lock_guard lock(m_socketsMutex);
    for (const int fd : m_openSockets)
        platform::ShutDownSocket(fd);
}
