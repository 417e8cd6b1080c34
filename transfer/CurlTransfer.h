// Runs one libcurl transfer to its end, or until a cancel flag is set.
#pragma once

#include "transfer/CancelFlag.h"

#include <curl/curl.h>

// Performs the transfer of pCurl like curl_easy_perform, but looks at pCancel (may be null) at
// least every kCancelCheckMs and then ends the transfer with CURLE_ABORTED_BY_CALLBACK. The
// handle's own callbacks run on the calling thread, as with curl_easy_perform.
CURLcode PerformTransfer(CURL* pCurl, const CCancelFlag* pCancel);

constexpr int kCancelCheckMs = 100;

// Sets options on a handle until one fails; the first failure is the result.
class CCurlOptions {
public:
    explicit CCurlOptions(CURL* pCurl) : m_pCurl(pCurl) {}
    template <typename T> void Set(CURLoption nOption, T value) {
        if (m_nResult == CURLE_OK)
            m_nResult = curl_easy_setopt(m_pCurl, nOption, value);
    }
    void Fail(CURLcode nResult) {
        if (m_nResult == CURLE_OK)
            m_nResult = nResult;
    }
    CURLcode Result() const { return m_nResult; }

private:
    CURL* m_pCurl;
    CURLcode m_nResult = CURLE_OK;
};
