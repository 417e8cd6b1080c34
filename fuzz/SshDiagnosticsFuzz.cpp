// What the program reads from ssh: its messages on standard error, the prompts the askpass helper
// relays, and a known_hosts line's fingerprint. Every fact read is a part of some line it was
// read from (a host key type without a blank, a fingerprint that is a run of the line); ssh's
// debug lines below the first level change nothing; a reset reading is a fresh one; a prompt's
// key file and fingerprint are exactly what stands between their markers; and a known_hosts
// line of any key gives that key's SHA-256 in ssh-keygen's form.
#include "fuzz/FuzzCheck.h"
#include "sftp/SshDiagnostics.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool Contains(const std::string& strText, const std::string& strPart) {
    return strText.find(strPart) != std::string::npos;
}

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& strPart) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& strLine) { return Contains(strLine, strPart); });
}

bool SameFacts(const SshFacts& a, const SshFacts& b) {
    return a.nPort == b.nPort && a.strKeyType == b.strKeyType &&
           a.strFingerprint == b.strFingerprint && a.strMethods == b.strMethods &&
           a.bAuthenticated == b.bAuthenticated && a.bOfferedKey == b.bOfferedKey &&
           a.bTriedPassword == b.bTriedPassword && a.bKeyChanged == b.bKeyChanged &&
           a.strOffendingFile == b.strOffendingFile && a.nOffendingLine == b.nOffendingLine &&
           a.bKeyRevoked == b.bKeyRevoked && a.bVerificationFailed == b.bVerificationFailed &&
           a.bRefused == b.bRefused && a.bTimedOut == b.bTimedOut && a.bNotFound == b.bNotFound &&
           a.bLoginRefused == b.bLoginRefused && a.bNoSubsystem == b.bNoSubsystem &&
           a.bNotSsh == b.bNotSsh && a.strLastMessage == b.strLastMessage;
}

std::vector<std::string> LinesOf(const std::string& strText) {
    std::vector<std::string> lines;
    std::size_t nStart = 0;
    for (std::size_t nEnd; (nEnd = strText.find('\n', nStart)) != std::string::npos;
         nStart = nEnd + 1)
        lines.push_back(strText.substr(nStart, nEnd - nStart));
    lines.push_back(strText.substr(nStart));
    return lines;
}

void CheckMessages(const std::string& strText) {
    const std::vector<std::string> lines = LinesOf(strText);
    CSshDiagnostics diagnostics;
    for (const std::string& strLine : lines)
        diagnostics.Feed(strLine);
    const SshFacts& facts = diagnostics.Facts();
    FUZZ_CHECK(facts.strKeyType.find(' ') == std::string::npos);
    FUZZ_CHECK(facts.strKeyType.empty() ||
               AnyLineContains(lines, "debug1: Server host key: " + facts.strKeyType));
    FUZZ_CHECK(facts.strFingerprint.empty() || AnyLineContains(lines, facts.strFingerprint));
    FUZZ_CHECK(facts.strMethods.empty() || AnyLineContains(lines, facts.strMethods));
    FUZZ_CHECK(facts.strOffendingFile.empty() ||
               AnyLineContains(lines, " key in " + facts.strOffendingFile + ":"));
    FUZZ_CHECK(!facts.bLoginRefused || AnyLineContains(lines, "Permission denied ("));
    FUZZ_CHECK(!facts.bKeyChanged || AnyLineContains(lines, "REMOTE HOST IDENTIFICATION"));
    // The last message is a whole line, its CR gone, never a debug line or a banner of @s.
    if (!facts.strLastMessage.empty()) {
        FUZZ_CHECK(std::any_of(lines.begin(), lines.end(), [&](const std::string& strLine) {
            return strLine == facts.strLastMessage || strLine == facts.strLastMessage + "\r";
        }));
        FUZZ_CHECK(facts.strLastMessage.rfind("debug", 0) != 0);
        FUZZ_CHECK(facts.strLastMessage.rfind("@@@", 0) != 0);
    }

    // Debug lines beyond the first level say nothing the program reads.
    CSshDiagnostics debug;
    for (const std::string& strLine : lines)
        debug.Feed("debug2: " + strLine);
    FUZZ_CHECK(SameFacts(debug.Facts(), SshFacts{}));

    // A reset reading of other lines is a fresh reading of them.
    CSshDiagnostics fresh;
    diagnostics.Reset();
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        diagnostics.Feed(*it);
        fresh.Feed(*it);
    }
    FUZZ_CHECK(SameFacts(diagnostics.Facts(), fresh.Facts()));
}

void CheckPrompt(const std::string& strPrompt) {
    const SshPrompt prompt = ReadSshPrompt(strPrompt);
    const bool bHostKey = Contains(strPrompt, "authenticity of host");
    FUZZ_CHECK((prompt.nKind == SshPrompt::Kind::HostKey) == bHostKey);
    if (bHostKey) {
        FUZZ_CHECK(prompt.strKeyFile.empty());
        FUZZ_CHECK(prompt.strHost.find_first_of(" '") == std::string::npos);
        FUZZ_CHECK(prompt.strHost.empty() ||
                   Contains(strPrompt, "authenticity of host '" + prompt.strHost));
        // The fingerprint is the answer ssh gets: the first SHA256 run of the prompt, whole.
        if (!prompt.strFingerprint.empty()) {
            const std::size_t nAt = strPrompt.find("SHA256:");
            FUZZ_CHECK(
                strPrompt.compare(nAt, prompt.strFingerprint.size(), prompt.strFingerprint) == 0);
            FUZZ_CHECK(prompt.strFingerprint.find_first_of(". \r\n") == std::string::npos);
            const std::size_t nEnd = nAt + prompt.strFingerprint.size();
            FUZZ_CHECK(nEnd == strPrompt.size() || Contains(". \r\n", strPrompt.substr(nEnd, 1)));
        } else {
            FUZZ_CHECK(!Contains(strPrompt, "SHA256:"));
        }
        return;
    }
    if (prompt.nKind == SshPrompt::Kind::Passphrase) {
        FUZZ_CHECK(!prompt.strKeyFile.empty());
        FUZZ_CHECK(prompt.strKeyFile.find('\'') == std::string::npos);
        const std::string strQuoted = "passphrase for key '" + prompt.strKeyFile + "'";
        FUZZ_CHECK(strPrompt.find(strQuoted) == strPrompt.find("passphrase for key '"));
        return;
    }
    FUZZ_CHECK(prompt.strKeyFile.empty());
    FUZZ_CHECK((prompt.nKind == SshPrompt::Kind::Password) == Contains(strPrompt, "assword"));
}

// Base64 as RFC 4648 writes it, with its padding.
std::string Base64(const std::string& strBytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strText;
    for (std::size_t i = 0; i < strBytes.size(); i += 3) {
        const std::size_t nHave = std::min<std::size_t>(3, strBytes.size() - i);
        std::uint32_t nGroup = 0;
        for (std::size_t j = 0; j < 3; ++j)
            nGroup = nGroup << 8 | (j < nHave ? static_cast<unsigned char>(strBytes[i + j]) : 0U);
        for (std::size_t j = 0; j < 4; ++j)
            strText += j <= nHave ? kDigits[(nGroup >> (18 - 6 * j)) & 63] : '=';
    }
    return strText;
}

std::string Sha256Fingerprint(const std::string& strBlob) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int nDigest = 0;
    EVP_Digest(strBlob.data(), strBlob.size(), digest, &nDigest, EVP_sha256(), nullptr);
    std::string strText = Base64(std::string(reinterpret_cast<char*>(digest), nDigest));
    strText.erase(strText.find_last_not_of('=') + 1);
    return "SHA256:" + strText;
}

void CheckKnownHostsLine(FuzzedDataProvider& provider) {
    const std::string strBefore = provider.ConsumeRandomLengthString(256);
    const bool bMarker = provider.ConsumeBool();
    const std::string strBlob = provider.ConsumeRandomLengthString(256);
    const std::string strAfter = provider.ConsumeRemainingBytesAsString();
    std::string strLines = strBefore + '\n';
    const int nLine = 1 + static_cast<int>(std::count(strLines.begin(), strLines.end(), '\n'));
    // The line asked for: a host, a key type and the key; the rest of the file anything.
    strLines += std::string(bMarker ? "@cert-authority " : "") + "[h]:2222 ssh-ed25519 " +
                Base64(strBlob) + " comment\n" + strAfter;
    const char* pszTmp = std::getenv("TMPDIR");
    std::string strTemplate =
        std::string(pszTmp != nullptr ? pszTmp : "/tmp") + "/ferno-known-hosts-XXXXXX";
    const int fd = ::mkstemp(strTemplate.data());
    FUZZ_CHECK(fd >= 0);
    FUZZ_CHECK(::write(fd, strLines.data(), strLines.size()) ==
               static_cast<ssize_t>(strLines.size()));
    ::close(fd);
    const std::string strFingerprint = KnownHostsLineFingerprint(strTemplate, nLine);
    FUZZ_CHECK(strBlob.empty() ? strFingerprint.empty()
                               : strFingerprint == Sha256Fingerprint(strBlob));
    // Any other line gives nothing or a fingerprint of the same form.
    for (const int nOther : {0, nLine + 1, nLine + 2, 100000}) {
        const std::string strOther = KnownHostsLineFingerprint(strTemplate, nOther);
        FUZZ_CHECK(strOther.empty() ||
                   (strOther.size() == 50 && strOther.rfind("SHA256:", 0) == 0));
    }
    ::unlink(strTemplate.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    FuzzedDataProvider provider(pData, nSize);
    switch (provider.ConsumeIntegralInRange(0, 2)) {
    case 0:
        CheckMessages(provider.ConsumeRemainingBytesAsString());
        break;
    case 1:
        CheckPrompt(provider.ConsumeRemainingBytesAsString());
        break;
    default:
        CheckKnownHostsLine(provider);
        break;
    }
    return 0;
}
