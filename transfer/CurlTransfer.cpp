// One transfer on a multi handle of its own, so that waiting for the network can be interrupted.
#include "transfer/CurlTransfer.h"

#include <memory>

namespace {

struct MultiDeleter {
    void operator()(CURLM* pMulti) const { curl_multi_cleanup(pMulti); }
};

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

} // namespace

CURLcode PerformTransfer(CURL* pCurl, const CCancelFlag* pCancel) {
    std::unique_ptr<CURLM, MultiDeleter> pMulti(curl_multi_init());
    if (!pMulti)
        return CURLE_OUT_OF_MEMORY;
    CAttachedHandle attached(pMulti.get(), pCurl);
    if (!attached.IsAttached())
        return CURLE_FAILED_INIT;
    for (;;) {
        int nRunning = 0;
        if (curl_multi_perform(pMulti.get(), &nRunning) != CURLM_OK)
            return CURLE_FAILED_INIT;
        int nQueued = 0;
        while (CURLMsg* pMessage = curl_multi_info_read(pMulti.get(), &nQueued)) {
            if (pMessage->msg == CURLMSG_DONE && pMessage->easy_handle == pCurl)
                return pMessage->data.result;
        }
        if (pCancel != nullptr && pCancel->IsSet())
            return CURLE_ABORTED_BY_CALLBACK;
        if (curl_multi_poll(pMulti.get(), nullptr, 0, kCancelCheckMs, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }
}
