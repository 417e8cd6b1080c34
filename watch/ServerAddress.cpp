// Reading of the server field: host, optional port, IPv6 in brackets.
#include "watch/ServerAddress.h"

#include "log/Format.h"
#include "res/Strings.h"

#include <algorithm>

namespace {

// Turns the typed server field into a host, a port and an IPv6 mark, and turns that result back
// into URL text. ParseServerName trims the field, picks one of three shapes by a leading bracket
// or the number of colons, and then checks the host and any port with the small predicates here.
// Characters such as "/", "@" or an inner space fail those checks, so they cannot reach the URL
// that ServerAuthority's text goes into. Refusals past the empty-field check go through Refuse,
// which fills in the message.
bool IsHostNameByte(unsigned char c) {
    // Bytes from 0x80 are parts of an internationalised name, which libcurl converts.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c >= 0x80;
}

bool IsHostName(const std::string& strHost) {
    return !strHost.empty() && std::all_of(strHost.begin(), strHost.end(), [](char c) {
        return IsHostNameByte(static_cast<unsigned char>(c));
    });
}

bool IsHexOrColon(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
           c == '.';
}

// An IPv6 address with an optional "%zone"; the digits themselves are libcurl's to check.
bool IsIPv6Address(const std::string& strHost) {
    const std::size_t nZone = strHost.find('%');
    const std::string strAddress = strHost.substr(0, nZone);
    // Dots pass because an IPv6 address may end in dotted IPv4 form.
    if (std::count(strAddress.begin(), strAddress.end(), ':') < 2 ||
        !std::all_of(strAddress.begin(), strAddress.end(), IsHexOrColon))
        return false;
    if (nZone == std::string::npos)
        return true;
    const std::string strZone = strHost.substr(nZone + 1);
    // A zone must be ASCII, unlike a host name, and a second "%" fails here too.
    return !strZone.empty() && std::all_of(strZone.begin(), strZone.end(), [](char c) {
        return IsHostNameByte(static_cast<unsigned char>(c)) &&
               static_cast<unsigned char>(c) < 0x80;
    });
}

bool IsDigits(const std::string& strText) {
    return !strText.empty() &&
           std::all_of(strText.begin(), strText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port of digits only: 1 to 65535.
bool ParsePort(const std::string& strPort, int& nPort) {
    const std::size_t nFirst = std::min(strPort.find_first_not_of('0'), strPort.size());
    if (strPort.size() - nFirst > 5)
        return false;
    nPort = nFirst == strPort.size() ? 0 : std::stoi(strPort.substr(nFirst));
    return nPort >= 1 && nPort <= 65535;
}

std::string Trimmed(const std::string& strText) {
    const std::size_t nFirst = strText.find_first_not_of(' ');
    if (nFirst == std::string::npos)
        return {};
    return strText.substr(nFirst, strText.find_last_not_of(' ') - nFirst + 1);
}

bool Refuse(std::string& strError, const std::string& strWhat,
            const char* pszTemplate = res::kServerNameInvalid) {
    strError = FormatText(pszTemplate, strWhat.c_str());
    return false;
}

} // namespace

bool ParseServerName(const std::string& strField, SERVERADDRESS& address, std::string& strError) {
    const std::string strText = Trimmed(strField);
    // Resetting first gives a field without a port the default 21. After a refusal the address may
    // be partly filled, so use it only on true.
    address = SERVERADDRESS{};
    if (strText.empty()) {
        strError = res::kServerNameEmpty;
        return false;
    }
    std::string strPort;
    bool bHasPort = false;
    if (strText.front() == '[') {
        const std::size_t nClose = strText.find(']');
        if (nClose == std::string::npos)
            return Refuse(strError, strText);
        // For "[::1]:2121" nClose is 4, so the host is the 3 characters "::1" and the rest is
        // ":2121".
        address.strHost = strText.substr(1, nClose - 1);
        address.bIPv6 = true;
        const std::string strRest = strText.substr(nClose + 1);
        if (!strRest.empty()) {
            if (strRest.front() != ':')
                return Refuse(strError, strText);
            bHasPort = true;
            strPort = strRest.substr(1);
        }
        if (!IsIPv6Address(address.strHost))
            return Refuse(strError, strText);
    } else if (std::count(strText.begin(), strText.end(), ':') >= 2) {
        // A host name never holds a colon, so two of them can only be a bare IPv6 address.
        address.strHost = strText;
        // No port can be given in this form: "::1:2121" is taken whole as the address.
        address.bIPv6 = true;
        if (!IsIPv6Address(address.strHost))
            return Refuse(strError, strText);
    } else {
        const std::size_t nColon = strText.find(':');
        address.strHost = strText.substr(0, nColon);
        if (nColon != std::string::npos) {
            // Set even when nothing follows the colon, so "host:" is refused instead of falling
            // back to the default port.
            bHasPort = true;
            strPort = strText.substr(nColon + 1);
        }
        if (!IsHostName(address.strHost))
            return Refuse(strError, strText);
    }
    if (bHasPort && !IsDigits(strPort))
        return Refuse(strError, strText);
    if (bHasPort && !ParsePort(strPort, address.nPort))
        return Refuse(strError, strPort, res::kServerPortInvalid);
    return true;
}

std::string ServerAuthority(const SERVERADDRESS& address) {
    std::string strHost = address.strHost;
    if (address.bIPv6) {
        const std::size_t nZone = strHost.find('%');
        // A bare "%" would start an escape in a URL, so "fe80::1%eth0" becomes
        // "[fe80::1%25eth0]:21".
        if (nZone != std::string::npos)
            strHost.replace(nZone, 1, "%25");
        strHost = "[" + strHost + "]";
    }
    // The port is written even when it is the default. CPinnedKeys::ServerKey builds its look-up
    // names from this text, so a changed format would no longer match stored pins.
    return strHost + ":" + std::to_string(address.nPort);
}
