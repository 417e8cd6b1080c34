// The server field over any text. An accepted field gives a host that holds nothing that could
// change what a URL means, a port in range, the same address and protection again when its plain
// form is read, and an authority that libcurl reads as exactly that host and port and nothing
// more.
#include "fuzz/FuzzCheck.h"
#include "transfer/ServerAddress.h"

#include <curl/curl.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace {

struct CurlUrlDeleter {
    void operator()(CURLU* pUrl) const { curl_url_cleanup(pUrl); }
};

struct CurlTextDeleter {
    void operator()(char* pszText) const { curl_free(pszText); }
};

// One part of the URL, or nothing with the code libcurl gave.
bool GetPart(CURLU* pUrl, CURLUPart nPart, std::string& strValue) {
    char* pszValue = nullptr;
    if (curl_url_get(pUrl, nPart, &pszValue, 0) != CURLUE_OK)
        return false;
    const std::unique_ptr<char, CurlTextDeleter> pOwned(pszValue);
    strValue = pszValue;
    return true;
}

bool SameIPv6(const std::string& strOurs, const std::string& strCurls) {
    unsigned char ours[16] = {};
    unsigned char curls[16] = {};
    return inet_pton(AF_INET6, strOurs.c_str(), ours) == 1 &&
           inet_pton(AF_INET6, strCurls.c_str(), curls) == 1 &&
           std::memcmp(ours, curls, sizeof ours) == 0;
}

bool IsNumericHost(const std::string& strHost) {
    return std::all_of(strHost.begin(), strHost.end(), [](char c) {
        return std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'x' || c == 'X';
    });
}

std::string SchemeOf(FtpSecurity nSecurity) {
    switch (nSecurity) {
    case FtpSecurity::ExplicitTls:
        return "ftpes://";
    case FtpSecurity::ImplicitTls:
        return "ftps://";
    default:
        return {};
    }
}

// libcurl may refuse what we let through (an IPv6 address it cannot read, a long zone): the
// connection then fails with its reason. What it must never do is read another address.
void CheckCurlReadsTheSame(const ServerAddress& address) {
    const std::unique_ptr<CURLU, CurlUrlDeleter> pUrl(curl_url());
    FUZZ_CHECK(pUrl != nullptr);
    const char* pszScheme = address.nSecurity == FtpSecurity::ImplicitTls ? "ftps://" : "ftp://";
    const std::string strUrl = pszScheme + ServerAuthority(address) + "/";
    if (curl_url_set(pUrl.get(), CURLUPART_URL, strUrl.c_str(), 0) != CURLUE_OK) {
        FUZZ_CHECK(address.bIPv6);
        return;
    }
    std::string strHost;
    std::string strPort;
    std::string strPath;
    std::string strOther;
    FUZZ_CHECK(GetPart(pUrl.get(), CURLUPART_HOST, strHost));
    FUZZ_CHECK(GetPart(pUrl.get(), CURLUPART_PORT, strPort));
    FUZZ_CHECK(GetPart(pUrl.get(), CURLUPART_PATH, strPath));
    FUZZ_CHECK(strPort == std::to_string(address.nPort));
    FUZZ_CHECK(strPath == "/");
    FUZZ_CHECK(!GetPart(pUrl.get(), CURLUPART_USER, strOther));
    FUZZ_CHECK(!GetPart(pUrl.get(), CURLUPART_PASSWORD, strOther));
    FUZZ_CHECK(!GetPart(pUrl.get(), CURLUPART_QUERY, strOther));
    FUZZ_CHECK(!GetPart(pUrl.get(), CURLUPART_FRAGMENT, strOther));
    if (address.bIPv6) {
        const std::size_t nZone = address.strHost.find('%');
        FUZZ_CHECK(strHost.size() >= 2 && strHost.front() == '[' && strHost.back() == ']');
        FUZZ_CHECK(
            SameIPv6(address.strHost.substr(0, nZone), strHost.substr(1, strHost.size() - 2)));
        std::string strZone;
        if (nZone == std::string::npos)
            FUZZ_CHECK(!GetPart(pUrl.get(), CURLUPART_ZONEID, strZone));
        else
            FUZZ_CHECK(GetPart(pUrl.get(), CURLUPART_ZONEID, strZone) &&
                       strZone == address.strHost.substr(nZone + 1));
        return;
    }
    // libcurl writes a numeric IPv4 address in its dotted form ("127.1" is 127.0.0.1).
    FUZZ_CHECK(strHost == address.strHost || IsNumericHost(address.strHost));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    const std::string strField(reinterpret_cast<const char*>(pData), nSize);
    const ServerAddressResult parsed = ParseServerName(strField);
    if (!parsed) {
        FUZZ_CHECK(!parsed.Failure().empty());
        return 0;
    }
    const ServerAddress& address = parsed.Value();
    const std::string& strHost = address.strHost;
    FUZZ_CHECK(!strHost.empty());
    FUZZ_CHECK(address.nPort >= 1 && address.nPort <= 65535);
    // The host as typed; after a scheme, a zone's "%" may stand as "%25", as in a URL.
    std::string strInUrl = strHost;
    if (const std::size_t nZone = strInUrl.find('%'); nZone != std::string::npos)
        strInUrl.replace(nZone, 1, "%25");
    FUZZ_CHECK(strField.find(strHost) != std::string::npos ||
               (address.bIPv6 && strField.find(strInUrl) != std::string::npos));
    FUZZ_CHECK(address.bIPv6 == (strHost.find(':') != std::string::npos));
    FUZZ_CHECK(std::none_of(strHost.begin(), strHost.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F || std::strchr(" /?#@[]\\", c) != nullptr;
    }));

    // After a scheme the field is read as a URL, where a zone's "%" is written "%25".
    const std::string strScheme = SchemeOf(address.nSecurity);
    const std::string& strTyped = strScheme.empty() ? strHost : strInUrl;
    const std::string strPlain = strScheme + (address.bIPv6 ? "[" + strTyped + "]" : strTyped) +
                                 ":" + std::to_string(address.nPort);
    const ServerAddressResult reparsed = ParseServerName(strPlain);
    FUZZ_CHECK(reparsed.IsOk());
    const ServerAddress& again = reparsed.Value();
    FUZZ_CHECK(again.strHost == strHost && again.nPort == address.nPort &&
               again.bIPv6 == address.bIPv6 && again.nSecurity == address.nSecurity);

    CheckCurlReadsTheSame(address);
    return 0;
}
