// Reading of the server field: host, optional port, IPv6 in brackets.
#include "transfer/ServerAddress.h"

#include "log/Format.h"
#include "res/Strings.h"

#include <QByteArray>

#include <algorithm>

namespace {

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
    if (std::count(strAddress.begin(), strAddress.end(), ':') < 2 ||
        !std::all_of(strAddress.begin(), strAddress.end(), IsHexOrColon))
        return false;
    if (nZone == std::string::npos)
        return true;
    const std::string strZone = strHost.substr(nZone + 1);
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

std::string Refusal(const std::string& strWhat, const char* pszTemplate = res::kServerNameForms) {
    return FormatText(pszTemplate, strWhat.c_str());
}

bool Refuse(std::string& strError, const std::string& strWhat,
            const char* pszTemplate = res::kServerNameForms) {
    strError = Refusal(strWhat, pszTemplate);
    return false;
}

// RFC 3986: a letter, then letters, digits, "+", "-" or ".".
bool IsScheme(const std::string& strText) {
    const auto IsLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !strText.empty() && IsLetter(strText.front()) &&
           std::all_of(strText.begin(), strText.end(), [&](char c) {
               return IsLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
           });
}

// Takes a leading "scheme://" off the text and sets the protection it stands for.
bool TakeScheme(std::string& strText, bool& bHasScheme, ServerAddress& address,
                std::string& strError) {
    const std::size_t nSeparator = strText.find("://");
    bHasScheme = nSeparator != std::string::npos && IsScheme(strText.substr(0, nSeparator));
    if (!bHasScheme)
        return true;
    const std::string strScheme = AsciiLowercase(strText.substr(0, nSeparator));
    if (strScheme == "ftp") {
        address.nSecurity = FtpSecurity::Plain;
    } else if (strScheme == "ftpes") {
        address.nSecurity = FtpSecurity::ExplicitTls;
    } else if (strScheme == "ftps") {
        address.nSecurity = FtpSecurity::ImplicitTls;
        address.nPort = kDefaultImplicitTlsPort;
    } else if (strScheme == "sftp") {
        address.nProtocol = ServerProtocol::Sftp;
        address.nPort = kDefaultSftpPort;
    } else {
        return Refuse(strError, strText.substr(0, nSeparator + 3), res::kServerSchemeInvalid);
    }
    strText.erase(0, nSeparator + 3);
    return true;
}

// Host and optional port, IPv6 in brackets or, without a scheme, bare.
bool ParseAuthority(const std::string& strText, bool bHasScheme, ServerAddress& address,
                    const std::string& strField, std::string& strError) {
    std::string strPort;
    bool bHasPort = false;
    if (!strText.empty() && strText.front() == '[') {
        const std::size_t nClose = strText.find(']');
        if (nClose == std::string::npos)
            return Refuse(strError, strField);
        address.strHost = strText.substr(1, nClose - 1);
        address.bIPv6 = true;
        // A URL writes the zone's "%" as "%25", as a pasted one would have it.
        if (const std::size_t nZone = address.strHost.find("%25");
            bHasScheme && nZone != std::string::npos)
            address.strHost.erase(nZone + 1, 2);
        const std::string strRest = strText.substr(nClose + 1);
        if (!strRest.empty()) {
            if (strRest.front() != ':')
                return Refuse(strError, strField);
            bHasPort = true;
            strPort = strRest.substr(1);
        }
        if (!IsIPv6Address(address.strHost))
            return Refuse(strError, strField);
    } else if (std::count(strText.begin(), strText.end(), ':') >= 2) {
        // A host name never holds a colon, so two of them can only be a bare IPv6 address; in a
        // URL it must stand in brackets, or "ftps://::1:990" would silently lose its port.
        address.strHost = strText;
        address.bIPv6 = true;
        if (bHasScheme || !IsIPv6Address(address.strHost))
            return Refuse(strError, strField);
    } else {
        const std::size_t nColon = strText.find(':');
        address.strHost = strText.substr(0, nColon);
        if (nColon != std::string::npos) {
            bHasPort = true;
            strPort = strText.substr(nColon + 1);
        }
        if (!IsHostName(address.strHost))
            return Refuse(strError, strField);
    }
    if (bHasPort && !IsDigits(strPort))
        return Refuse(strError, strField);
    if (bHasPort && !ParsePort(strPort, address.nPort))
        return Refuse(strError, strPort, res::kServerPortInvalid);
    address.bPortGiven = bHasPort;
    return true;
}

} // namespace

ServerAddressResult ParseServerName(const std::string& strField) {
    std::string strText = Trimmed(strField);
    if (strText.empty())
        return std::string(res::kServerNameEmpty);
    const std::string strTrimmed = strText;
    ServerAddress address;
    std::string strError;
    bool bHasScheme = false;
    if (!TakeScheme(strText, bHasScheme, address, strError))
        return strError;
    // What follows the host and port: a pasted URL may end in "/", nothing more may follow.
    const std::size_t nPathStart = strText.find_first_of("/?#");
    const std::string strAuthority = strText.substr(0, nPathStart);
    const std::string strPath = nPathStart == std::string::npos ? "" : strText.substr(nPathStart);
    // Checked first: the refusal of a user part must not repeat the password in it.
    if (strAuthority.find('@') != std::string::npos)
        return std::string(res::kServerHasUserPart);
    if (!strPath.empty() && !(bHasScheme && strPath == "/"))
        return Refusal(strPath, res::kServerHasPath);
    if (!ParseAuthority(strAuthority, bHasScheme, address, strTrimmed, strError))
        return strError;
    return address;
}

std::string ServerAuthority(const ServerAddress& address) {
    std::string strHost = address.strHost;
    if (address.bIPv6) {
        const std::size_t nZone = strHost.find('%');
        if (nZone != std::string::npos)
            strHost.replace(nZone, 1, "%25");
        strHost = "[" + strHost + "]";
    }
    return strHost + ":" + std::to_string(address.nPort);
}

std::string AsciiLowercase(const std::string& strText) {
    // Qt 6's QByteArray::toLower touches only ASCII, so UTF-8 host names pass unchanged.
    return QByteArray::fromStdString(strText).toLower().toStdString();
}
