// The control connection as the FTP module reads it: the final reply lines out of the bytes as
// they arrive, their codes, the verbs of the commands sent, and server text made fit for a log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Collects the server's reply lines from the pieces that libcurl hands over.
class CFtpReplyLines {
public:
    // libcurl keeps reply lines far shorter; a server that never ends one does not grow this.
    static constexpr std::size_t kMaxPendingBytes = 4096;

    // Takes the next bytes and returns, in order, the final lines ("ddd text" or "ddd") of the
    // replies that they complete, without their line end. Only a reply's last line carries its
    // outcome; the lines before it are dropped.
    std::vector<std::string> Take(std::string_view bytes);

    // The bytes of the line not yet ended.
    std::size_t PendingBytes() const { return m_strBytes.size(); }

private:
    std::string m_strBytes;
};

// The code of a final line: its first three digits.
int FtpReplyCode(const std::string& strFinalLine);

// The verb of a command as libcurl sends it: the text before the first blank or line end.
std::string_view FtpCommandVerb(std::string_view command);

// The permission bits of a file as an MLST fact line gives them ("UNIX.mode=0640;", any case),
// as three or four octal digits fit for SITE CHMOD; empty when the line has none or a malformed
// one.
std::string FtpUnixMode(std::string_view factsLine);

// A server's or libcurl's text made fit for one log line: control characters become blanks,
// broken UTF-8 becomes "?", and the password, should a server echo it, never shows.
std::string LogSafeText(std::string_view text, const std::string& strPassword);
