// Runs one libcurl transfer to its end, or until a cancel flag is set.
#pragma once

#include "transfer/CancelFlag.h"

#include <curl/curl.h>

#include <functional>
#include <memory>

struct CurlMultiDeleter {
    void operator()(CURLM* pMulti) const { curl_multi_cleanup(pMulti); }
};
// A multi handle holds the connections its transfers leave open, until it goes.
using CurlMultiHandle = std::unique_ptr<CURLM, CurlMultiDeleter>;

// Performs the transfer of pCurl like curl_easy_perform, but looks at pCancel (may be null) at
// least every kCancelCheckMs and then ends the transfer with CURLE_ABORTED_BY_CALLBACK. The
// handle's own callbacks run on the calling thread, as with curl_easy_perform.
CURLcode PerformTransfer(CURL* pCurl, const CCancelFlag* pCancel);

// The same on pMulti, which keeps the connection for a later transfer unless the handle forbids
// it. fnWatchedSocket, where given, names a socket (or -1) that libcurl may not wait on at the
// time but whose incoming bytes it reads as soon as it runs (FTP's control connection while the
// data connection is being set up): its bytes wake the transfer at once. fnRunSoon, where given,
// says that libcurl has a step to take that it takes only when it runs again, though it waits on
// no socket and no timer for it: the next wait is then kept to kRunSoonMs.
CURLcode PerformTransfer(CURLM* pMulti, CURL* pCurl, const CCancelFlag* pCancel,
                         const std::function<int()>& fnWatchedSocket = {},
                         const std::function<bool()>& fnRunSoon = {});

constexpr int kCancelCheckMs = 100;
constexpr int kRunSoonMs = 1;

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
