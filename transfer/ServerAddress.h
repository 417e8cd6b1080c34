// The server field as the user typed it, read into the host and port one connection goes to.
#pragma once

#include "platform/Result.h"

#include <string>

inline constexpr int kDefaultFtpPort = 21;
inline constexpr int kDefaultImplicitTlsPort = 990;
inline constexpr int kDefaultSftpPort = 22;

// How the connection is protected, as the scheme in the server field says.
enum class FtpSecurity {
    Plain,       // no scheme, or ftp://
    ExplicitTls, // ftpes://: AUTH TLS before the login, then PBSZ 0 and PROT P
    ImplicitTls, // ftps://: TLS from the first byte, on port 990 unless one is given
};

// Which protocol the upload speaks, as the scheme in the server field says.
enum class ServerProtocol {
    Ftp,  // no scheme, ftp://, ftpes:// or ftps://
    Sftp, // sftp://: SSH's file transfer, on port 22 unless one is given; nSecurity stays Plain
};

struct ServerAddress {
    std::string strHost; // a host name or an address, IPv6 without its brackets
    int nPort = kDefaultFtpPort;
    // The field named the port; without one SSH leaves it to ~/.ssh/config.
    bool bPortGiven = false;
    bool bIPv6 = false;
    FtpSecurity nSecurity = FtpSecurity::Plain;
    ServerProtocol nProtocol = ServerProtocol::Ftp;
};

// Accepts "host", "host:port", "[IPv6]", "[IPv6]:port" and a bare IPv6 address, each also after
// "ftp://", "ftpes://", "ftps://" or "sftp://" (the scheme in any case, a lone "/" after it
// allowed, IPv6 then only in brackets), with blanks around the whole ignored. Anything that could
// change what the URL means (a path, a user part, another scheme, a second port) is refused with
// the user's text, which never repeats a user part.
using ServerAddressResult = platform::Result<ServerAddress, std::string>;
ServerAddressResult ParseServerName(const std::string& strField);

// The address as a URL's authority: the host, IPv6 in brackets with its zone escaped, and the port.
std::string ServerAuthority(const ServerAddress& address);

// The text with A-Z made a-z and every other byte as it is: schemes and host names compare
// without regard to ASCII case.
std::string AsciiLowercase(const std::string& strText);
