// One transfer on a multi handle, so that waiting for the network can be interrupted.
#include "transfer/CurlTransfer.h"

namespace {

// Detaches the easy handle before the multi handle goes, whichever way the transfer ends.
class CAttachedHandle {
public:
    CAttachedHandle(CURLM* pMulti, CURL* pCurl) : m_pMulti(pMulti), m_pCurl(pCurl) {
        m_nResult = curl_multi_add_handle(m_pMulti, m_pCurl);
    }
    ~CAttachedHandle() {
        if (m_nResult == CURLM_OK)
            curl_multi_remove_handle(m_pMulti, m_pCurl);
    }
    CAttachedHandle(const CAttachedHandle&) = delete;
    CAttachedHandle& operator=(const CAttachedHandle&) = delete;
    bool IsAttached() const { return m_nResult == CURLM_OK; }

private:
    CURLM* m_pMulti;
    CURL* m_pCurl;
    CURLMcode m_nResult;
};

// A watched socket whose bytes libcurl leaves unread (it is not in a state to take them) would
// wake every poll at once; after a few such turns it is left out for one short wait.
constexpr int kIdleWakesBeforeRest = 3;
constexpr int kRestMs = 5;

} // namespace

CURLcode PerformTransfer(CURL* pCurl, const CCancelFlag* pCancel) {
    CurlMultiHandle pMulti(curl_multi_init());
    if (!pMulti)
        return CURLE_OUT_OF_MEMORY;
    return PerformTransfer(pMulti.get(), pCurl, pCancel);
}

CURLcode PerformTransfer(CURLM* pMulti, CURL* pCurl, const CCancelFlag* pCancel,
                         const std::function<int()>& fnWatchedSocket,
                         const std::function<bool()>& fnRunSoon) {
    CAttachedHandle attached(pMulti, pCurl);
    if (!attached.IsAttached())
        return CURLE_FAILED_INIT;
    int nIdleWakes = 0;
    for (;;) {
        int nRunning = 0;
        if (curl_multi_perform(pMulti, &nRunning) != CURLM_OK)
            return CURLE_FAILED_INIT;
        int nQueued = 0;
        while (CURLMsg* pMessage = curl_multi_info_read(pMulti, &nQueued)) {
            if (pMessage->msg == CURLMSG_DONE && pMessage->easy_handle == pCurl)
                return pMessage->data.result;
        }
        if (pCancel != nullptr && pCancel->IsSet())
            return CURLE_ABORTED_BY_CALLBACK;
        curl_waitfd watched{};
        watched.fd = fnWatchedSocket ? fnWatchedSocket() : -1;
        watched.events = CURL_WAIT_POLLIN;
        const bool bRest = nIdleWakes >= kIdleWakesBeforeRest;
        const unsigned nExtra = watched.fd >= 0 && !bRest ? 1 : 0;
        int nReady = 0;
        const int nWaitMs = fnRunSoon && fnRunSoon() ? kRunSoonMs
                            : bRest                  ? kRestMs
                                                     : kCancelCheckMs;
        if (curl_multi_poll(pMulti, nExtra != 0 ? &watched : nullptr, nExtra, nWaitMs, &nReady) !=
            CURLM_OK)
            return CURLE_FAILED_INIT;
        // Only the watched socket woke the wait: libcurl may not take its bytes yet.
        const bool bWatchedOnly =
            nExtra != 0 && (watched.revents & CURL_WAIT_POLLIN) != 0 && nReady == 1;
        nIdleWakes = bWatchedOnly ? nIdleWakes + 1 : 0;
    }
}
