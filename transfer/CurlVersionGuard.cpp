// The versions of libcurl whose faults the upload works around.
#include "transfer/CurlVersionGuard.h"

#include <curl/curl.h>

namespace {

unsigned CurlVersion() {
    return curl_version_info(CURLVERSION_NOW)->version_num;
}

} // namespace

bool CurlLosesActiveModeTls() {
    // Sends the file in clear although PROT P was agreed (curl issue 10666, mended in 8.0.0);
    // measured here with 7.88.1 against a server that insists on TLS, which answered
    // "522 SSL handshake failed".
    const unsigned nVersion = CurlVersion();
    return nVersion >= 0x075700 && nVersion < 0x080000;
}

bool CurlClosesDataConnectionEarly() {
    // curl issue 6149 (from 7.73; still so in 8.7.1, issue 13556); the data connection is shut
    // down gracefully from the 8.10 releases (pull requests 13904 and 14848).
    return CurlVersion() < 0x080A00;
}
