// Faults of the machine's libcurl that the upload works around, each known by its version as
// curl_version_info() gives it, so that a mended libcurl runs without the workaround.
#pragma once

// libcurl 7.87.0 to 7.88.1 forget TLS on the data connection of active mode.
bool CurlLosesActiveModeTls();
