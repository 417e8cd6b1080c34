// Reading ssh's messages. Their wording is OpenSSH's own, the same from 9.2 to 10.
#include "sftp/SshDiagnostics.h"

#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string_view>

namespace {

// A text shorter than the start is simply no match, since substr stops at the end of the text.
bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The text between the first pair of the quote character after the marker; empty without one.
std::string Quoted(std::string_view text, std::string_view marker, char cQuote) {
    const std::size_t nMarker = text.find(marker);
    if (nMarker == std::string_view::npos)
        return {};
    // The marker already includes the opening quote, so the next quote found is the closing one; a
    // text cut off before it yields nothing.
    const std::size_t nStart = nMarker + marker.size();
    const std::size_t nEnd = text.find(cQuote, nStart);
    return nEnd == std::string_view::npos ? std::string()
                                          : std::string(text.substr(nStart, nEnd - nStart));
}

} // namespace

// Sorts a prompt by its wording, host key first, then passphrase, then password. A prompt that
// matches none of them keeps the kind SshPrompt starts with.
SshPrompt ReadSshPrompt(const std::string& strPrompt) {
    SshPrompt prompt;
    if (Contains(strPrompt, "authenticity of host")) {
        prompt.nKind = SshPrompt::Kind::HostKey;
        // "The authenticity of host 'NAME (ADDRESS)' can't be established."
        prompt.strHost = Quoted(strPrompt, "authenticity of host '", '\'');
        // Cuts "NAME (ADDRESS)" down to NAME; without a blank, find gives npos and the whole text
        // stays.
        prompt.strHost = prompt.strHost.substr(0, prompt.strHost.find(' '));
        const std::size_t nFingerprint = strPrompt.find("SHA256:");
        if (nFingerprint != std::string::npos) {
            // Base64 has no full stop or blank, so the first of these ends the fingerprint. If
            // none follows, substr takes the rest of the prompt.
            const std::size_t nEnd = strPrompt.find_first_of(". \r\n", nFingerprint);
            prompt.strFingerprint = strPrompt.substr(nFingerprint, nEnd - nFingerprint);
        }
        return prompt;
    }
    // Tested before the password, so that a key file with "password" in its path is not taken for
    // a password prompt. "assword" below matches both spellings of the first letter.
    prompt.strKeyFile = Quoted(strPrompt, "passphrase for key '", '\'');
    if (!prompt.strKeyFile.empty())
        prompt.nKind = SshPrompt::Kind::Passphrase;
    else if (Contains(strPrompt, "assword"))
        prompt.nKind = SshPrompt::Kind::Password;
    return prompt;
}

// Takes ssh's output one line at a time and in order, since a fingerprint may stand on the line
// after its announcement. Debug lines end early; other lines run through all the tests below, as
// one line can set several facts.
void CSshDiagnostics::Feed(const std::string& strLine) {
    std::string_view line = strLine;
    // A carriage return left at the end would defeat the exact comparisons below.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (m_bFingerprintNext) {
        // Cleared whether or not the fingerprint comes, so the flag covers one line only; a
        // different line goes on to the usual tests.
        m_bFingerprintNext = false;
        if (StartsWith(line, "SHA256:")) {
            // Drops the sentence's full stop: in "SHA256:abc." the last other character is at 9,
            // so 10 characters are kept.
            m_facts.strFingerprint = std::string(line.substr(0, line.find_last_not_of('.') + 1));
            return;
        }
    }
    constexpr std::string_view kDebug = "debug1: ";
    if (StartsWith(line, kDebug)) {
        line.remove_prefix(kDebug.size());
        constexpr std::string_view kConnecting = "Connecting to ";
        constexpr std::string_view kHostKey = "Server host key: ";
        constexpr std::string_view kMethods = "Authentications that can continue: ";
        if (StartsWith(line, kConnecting)) {
            // The last " port " is the one before the number, and atoi stops at what follows the
            // digits: "port 2222." gives 2222.
            const std::size_t nPort = line.rfind(" port ");
            if (nPort != std::string_view::npos)
                m_facts.nPort = std::atoi(std::string(line.substr(nPort + 6)).c_str());
        } else if (StartsWith(line, kHostKey)) {
            line.remove_prefix(kHostKey.size());
            // The key type stands before the first blank and the fingerprint after it; without a
            // blank an earlier fingerprint is kept.
            const std::size_t nSpace = line.find(' ');
            m_facts.strKeyType = std::string(line.substr(0, nSpace));
            if (nSpace != std::string_view::npos)
                m_facts.strFingerprint = std::string(line.substr(nSpace + 1));
        } else if (StartsWith(line, kMethods)) {
            // A later list replaces an earlier one, so the facts hold what the server said last.
            m_facts.strMethods = std::string(line.substr(kMethods.size()));
        } else if (StartsWith(line, "Authenticated to ")) {
            m_facts.bAuthenticated = true;
        } else if (StartsWith(line, "Offering public key: ")) {
            // "Trying private key" comes for every default file, there or not: no offer yet.
            m_facts.bOfferedKey = true;
        } else if (StartsWith(line, "Server accepts key: ")) {
            m_facts.bKeyAccepted = true;
        } else if (line == "Next authentication method: password" ||
                   line == "Next authentication method: keyboard-interactive") {
            m_facts.bTriedPassword = true;
        }
        return;
    }
    // The more detailed debug levels are dropped here, so they can neither match a test below nor
    // become the last message.
    if (StartsWith(line, "debug"))
        return;
    if (Contains(line, "REMOTE HOST IDENTIFICATION HAS CHANGED"))
        m_facts.bKeyChanged = true;
    if (Contains(line, "REVOKED HOST KEY DETECTED") || Contains(line, "is marked as revoked"))
        m_facts.bKeyRevoked = true;
    // The fingerprint itself is on the next line, so only the flag is set here.
    if (Contains(line, "key sent by the remote host is"))
        m_bFingerprintNext = true;
    constexpr std::string_view kOffending = " key in ";
    if (StartsWith(line, "Offending ") && Contains(line, kOffending)) {
        const std::string_view where = line.substr(line.find(kOffending) + kOffending.size());
        const std::size_t nColon = where.rfind(':');
        if (nColon != std::string_view::npos) {
            m_facts.strOffendingFile = std::string(where.substr(0, nColon));
            m_facts.nOffendingLine = std::atoi(std::string(where.substr(nColon + 1)).c_str());
        }
    }
    if (line == "Host key verification failed.")
        m_facts.bVerificationFailed = true;
    if (Contains(line, ": Connection refused"))
        m_facts.bRefused = true;
    if (Contains(line, "Connection timed out") || Contains(line, "Operation timed out"))
        m_facts.bTimedOut = true;
    if (Contains(line, "Could not resolve hostname"))
        m_facts.bNotFound = true;
    if (Contains(line, "Permission denied (")) {
        m_facts.bLoginRefused = true;
        // The last pair of parentheses holds the methods: "Permission denied
        // (publickey,password)." gives "publickey,password".
        const std::size_t nOpen = line.rfind('(');
        const std::size_t nClose = line.rfind(')');
        if (nOpen != std::string_view::npos && nClose > nOpen)
            m_facts.strMethods = std::string(line.substr(nOpen + 1, nClose - nOpen - 1));
    }
    if (Contains(line, "subsystem request failed"))
        m_facts.bNoSubsystem = true;
    if (StartsWith(line, "kex_exchange_identification") || Contains(line, "banner exchange"))
        m_facts.bNotSsh = true;
    // Keeps the latest line that says something; the frame of ssh's warning banner and the note
    // about a newly added key would hide the real cause.
    if (!line.empty() && !StartsWith(line, "@@@") && !StartsWith(line, "Warning: Permanently"))
        m_facts.strLastMessage = std::string(line);
}

// Computes the fingerprint of the key on one known_hosts line, counted from 1, in the form ssh
// prints, so the two can be compared as text. The result is empty when the file does not open, the
// line has too few words or the key is not valid base64.
std::string KnownHostsLineFingerprint(const std::string& strFile, int nLine) {
    std::ifstream file(strFile);
    std::string strLine;
    for (int n = 0; n < nLine && std::getline(file, strLine); ++n) {
    }
    if (!file && strLine.empty())
        return {};
    std::istringstream words(strLine);
    std::string strWord;
    std::string strHosts;
    std::string strType;
    std::string strKey;
    words >> strWord;
    // A marker such as @revoked comes before the host names, so the hosts are then the next word.
    if (!strWord.empty() && strWord.front() == '@')
        words >> strWord;
    strHosts = strWord;
    if (!(words >> strType >> strKey))
        return {};
    // Four base64 characters make three bytes: a key of 68 characters gets 3 * 17 + 3 = 54 bytes
    // for its 51.
    std::string strBlob(3 * (strKey.size() / 4) + 3, '\0');
    const int nLength = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(strBlob.data()),
                                        reinterpret_cast<const unsigned char*>(strKey.data()),
                                        static_cast<int>(strKey.size()));
    if (nLength <= 0)
        return {};
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t nBlob = static_cast<std::size_t>(nLength);
    // One byte comes off for each '=' at the end: eight characters ending in "==" are counted as 6
    // bytes but carry 4. Hashing the extra zeros would give another fingerprint.
    for (std::size_t i = strKey.size(); i > 0 && strKey[i - 1] == '=' && nBlob > 0; --i)
        --nBlob;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    if (EVP_Digest(strBlob.data(), nBlob, digest, &nDigest, EVP_sha256(), nullptr) != 1)
        return {};
    // The 32 bytes of SHA-256 need 4 * 11 = 44 characters, plus one for the zero that
    // EVP_EncodeBlock writes at the end.
    std::string strText(4 * ((nDigest + 2) / 3) + 1, '\0');
    const int nText = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(strText.data()), digest,
                                      static_cast<int>(nDigest));
    strText.resize(static_cast<std::size_t>(nText));
    // ssh prints fingerprints without base64 padding, so the 44 characters become 43; with the '='
    // left on, equal keys would look different.
    strText.erase(strText.find_last_not_of('=') + 1);
    return "SHA256:" + strText;
}
