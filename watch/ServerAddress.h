// The server field as the user typed it, read into the host and port one connection goes to.
#pragma once

#include <string>

inline constexpr int kDefaultFtpPort = 21;

struct SERVERADDRESS {
    std::string strHost; // a host name or an address, IPv6 without its brackets
    int nPort = kDefaultFtpPort;
    bool bIPv6 = false;
};

// Accepts "host", "host:port", "[IPv6]", "[IPv6]:port" and a bare IPv6 address, with blanks
// around the whole ignored. Anything that could change what the URL means (a path, a user part,
// a scheme, a second port) is refused; on refusal strError holds the user's text and the result
// is false.
bool ParseServerName(const std::string& strField, SERVERADDRESS& address, std::string& strError);

// The address as a URL's authority: the host, IPv6 in brackets with its zone escaped, and the port.
std::string ServerAuthority(const SERVERADDRESS& address);
