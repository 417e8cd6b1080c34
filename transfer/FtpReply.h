// The control connection as the FTP module reads it: the final reply lines out of the bytes as
// they arrive, their codes, the verbs of the commands sent, and server text made fit for a log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Collects the server's reply lines from the pieces that libcurl hands over.
class CFtpReplyLines {
public:
    // libcurl keeps reply lines far shorter; a server that never ends one does not grow this.
    static constexpr std::size_t kMaxPendingBytes = 4096;

    // A multi-line reply's lines before its last keep at most this many bytes.
    static constexpr std::size_t kMaxReplyBytes = 1024;

    // Takes the next bytes and returns, in order, the replies that they complete, each as one
    // line "ddd text" (or "ddd"): the last line's code, then the texts of its earlier lines and
    // of the last one, joined by blanks, without line ends.
    std::vector<std::string> Take(std::string_view bytes);

    // The bytes of the line not yet ended.
    std::size_t PendingBytes() const { return m_strBytes.size(); }
    // Whether the reply not yet ended has passed what any server sends: a line longer than
    // kMaxPendingBytes, or lines of more than kMaxReplyLinesBytes in all.
    bool IsOverlong() const { return m_bOverlong || m_nReplyBytes > kMaxReplyLinesBytes; }
    static constexpr std::size_t kMaxReplyLinesBytes = 64 * 1024;

private:
    void TakeEarlierLine(std::string_view line);
    std::string Joined(const std::string& strFinalLine) const;

    std::string m_strBytes;
    std::string m_strEarlier;      // the texts of the reply's lines so far, joined
    std::size_t m_nReplyBytes = 0; // every byte of the reply's lines so far
    bool m_bOverlong = false;
};

// The code of a final line: its first three digits.
int FtpReplyCode(const std::string& strFinalLine);

// The verb of a command as libcurl sends it: the text before the first blank or line end.
std::string_view FtpCommandVerb(std::string_view command);

// The permission bits of a file as an MLST fact line gives them ("UNIX.mode=0640;", any case),
// as three or four octal digits fit for SITE CHMOD; empty when the line has none or a malformed
// one.
std::string FtpUnixMode(std::string_view factsLine);
// The value of one fact of an MLST fact line (fact as "type=", any case), in lower case; empty
// when the line has none.
std::string FtpFact(std::string_view factsLine, std::string_view fact);
// The size in bytes an MLST fact line gives ("size=1234;", any case); -1 when it has none.
std::int64_t FtpFactSize(std::string_view factsLine);

// A server's or libcurl's text made fit for one log line (SafePeerText), and the password,
// should a server echo it, never shows.
std::string LogSafeText(std::string_view text, const std::string& strPassword);
