// Stores one local file over SFTP through the program's own session, N times on one connection
// (or each on a new one), and prints the seconds of each store and the process's resident memory
// before and at its peak.
#include "platform/LocalFile.h"
#include "sftp/SftpFileStore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
    SFTPOPTIONS options;
    options.target.strHost = Argument(argc, argv, "--host", "127.0.0.1");
    options.target.nPort = std::atoi(Argument(argc, argv, "--port", "22"));
    options.target.strUser = Argument(argc, argv, "--user", "");
    // The password comes from a variable of the bench's own, never from its command line.
    if (const char* pszPassword =
            std::getenv(Argument(argc, argv, "--password-env", "FERNO_BENCH_PASSWORD")))
        options.strPassword = pszPassword;
    options.strOwnKnownHosts = Argument(argc, argv, "--known-hosts", "/dev/null");
    options.strAskpass = FERNO_ASKPASS_BUILT;
    const std::string strRemote = Argument(argc, argv, "--path", "upload/file");
    const int nRepeat = std::atoi(Argument(argc, argv, "--repeat", "1"));
    bool bReconnect = false;
    for (int i = 1; i < argc; ++i)
        bReconnect = bReconnect || std::strcmp(argv[i], "--reconnect") == 0;

    const long nRssBefore = CurrentRssKiB();
    CSftpFileStore store(options);
    for (int n = 0; n < nRepeat; ++n) {
        platform::CLocalFile file;
        if (const int nError = file.Open(strFile); nError != 0) {
            std::fprintf(stderr, "%s: %s\n", strFile.c_str(), std::strerror(nError));
            return 1;
        }
        const SFTPSOURCE source = [&file](char* pBuffer, std::size_t nBytes) -> std::ptrdiff_t {
            return file.Read(pBuffer, nBytes);
        };
        const auto tStart = std::chrono::steady_clock::now();
        SFTPFAILURE failure;
        if (!store.Store(strRemote, source, failure)) {
            std::fprintf(stderr, "%s\n", failure.strText.c_str());
            return 1;
        }
        if (bReconnect)
            store.Close();
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - tStart;
        std::printf("seconds=%.6f\n", seconds.count());
        std::fflush(stdout);
    }
    std::printf("rss_before_kib=%ld rss_peak_kib=%ld\n", nRssBefore, PeakRssKiB());
    return 0;
}
