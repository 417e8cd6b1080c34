// The versions of libcurl whose faults the upload works around.
#include "transfer/CurlVersionGuard.h"

#include <curl/curl.h>

bool CurlLosesActiveModeTls() {
    // Sends the file in clear although PROT P was agreed (curl issue 10666, mended in 8.0.0);
    // measured here with 7.88.1 against a server that insists on TLS, which answered
    // "522 SSL handshake failed". With 8.14.1, 100 of 100 saves over active mode reached
    // vsftpd 3.0.5 whole, under ftpes:// and ftps:// alike.
    const unsigned nVersion = curl_version_info(CURLVERSION_NOW)->version_num;
    return nVersion >= 0x075700 && nVersion < 0x080000;
}
