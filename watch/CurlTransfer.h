// Runs one libcurl transfer to its end, or until a cancel flag is set.
#pragma once

#include "watch/CancelFlag.h"

#include <curl/curl.h>

// Performs the transfer of pCurl like curl_easy_perform, but looks at pCancel (may be null) at
// least every kCancelCheckMs and then ends the transfer with CURLE_ABORTED_BY_CALLBACK. The
// handle's own callbacks run on the calling thread, as with curl_easy_perform.
CURLcode PerformTransfer(CURL* pCurl, const CCancelFlag* pCancel);

constexpr int kCancelCheckMs = 100;
