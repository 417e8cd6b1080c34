// Stores one local file over SFTP as the program's upload does (the session over OpenSSH's client
// and the whole-file policy: temporary name, every write acknowledged, the rename), N times on
// one connection (or each on a new one), and prints the seconds of each store and the process's
// resident memory before and at its peak.
#include "platform/LocalFile.h"
#include "transfer/SftpConnection.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>

namespace {

long CurrentRssKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string strLine; std::getline(status, strLine);)
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::strtol(strLine.c_str() + 6, nullptr, 10);
    return -1;
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

const char* Argument(int argc, char** argv, const char* pszName, const char* pszDefault) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], pszName) == 0)
            return argv[i + 1];
    return pszDefault;
}

} // namespace

int main(int argc, char** argv) {
    const std::string strFile = Argument(argc, argv, "--file", "");
    if (strFile.empty()) {
        std::fprintf(
            stderr, "ferno-sftp-bench --file PATH --host H --port P --user U [--password-env VAR]\n"
                    "  [--path REMOTE] [--known-hosts FILE] [--repeat N] [--reconnect]\n");
        return 2;
    }
    StoreRequest store;
    const std::string strServer = std::string("sftp://") +
                                  Argument(argc, argv, "--host", "127.0.0.1") + ":" +
                                  Argument(argc, argv, "--port", "22");
    const ServerAddressResult address = ParseServerName(strServer);
    if (!address) {
        std::fprintf(stderr, "%s\n", address.Failure().c_str());
        return 2;
    }
    store.address = address.Value();
    store.strUserName = Argument(argc, argv, "--user", "");
    // The password comes from a variable of the bench's own, never from its command line.
    if (const char* pszPassword =
            std::getenv(Argument(argc, argv, "--password-env", "FERNO_BENCH_PASSWORD")))
        store.strPassword = pszPassword;
    store.strRemotePath = Argument(argc, argv, "--path", "upload/file");
    const std::string strKnownHosts = Argument(argc, argv, "--known-hosts", "/dev/null");
    CSftpSession::SetDefaultAskpassPath(FERNO_ASKPASS_BUILT);
    const int nRepeat = std::atoi(Argument(argc, argv, "--repeat", "1"));
    bool bReconnect = false;
    for (int i = 1; i < argc; ++i)
        bReconnect = bReconnect || std::strcmp(argv[i], "--reconnect") == 0;

    const long nRssBefore = CurrentRssKiB();
    std::unique_ptr<CSftpConnection> pConnection;
    for (int n = 0; n < nRepeat; ++n) {
        platform::CLocalFile file;
        platform::LocalFileFacts facts;
        if (const int nError = file.Open(strFile); nError != 0 || file.ReadFacts(facts) != 0) {
            std::fprintf(stderr, "%s: %s\n", strFile.c_str(), std::strerror(nError));
            return 1;
        }
        const auto tStart = std::chrono::steady_clock::now();
        if (!pConnection) {
            pConnection = std::make_unique<CSftpConnection>(UploadTimeouts{});
            pConnection->SetOwnKnownHosts(strKnownHosts);
        }
        const UploadResult result = pConnection->Store(store, file, facts);
        if (!result) {
            std::fprintf(stderr, "%s\n", result.Failure().strText.c_str());
            return 1;
        }
        if (bReconnect)
            pConnection.reset();
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - tStart;
        std::printf("seconds=%.6f\n", seconds.count());
        std::fflush(stdout);
    }
    std::printf("rss_before_kib=%ld rss_peak_kib=%ld\n", nRssBefore, PeakRssKiB());
    return 0;
}
