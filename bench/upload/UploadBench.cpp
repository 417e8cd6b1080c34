// Uploads one file through the checker, as a change would, and prints the time it took and the
// process's resident memory before and at its peak.
#include "log/LogSink.h"
#include "watch/FileUpdateCheck.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace {

class CPrintingLogSink : public CLogSink {
public:
    void AddLog(std::string strMessage) override {
        std::fprintf(stderr, "%s\n", strMessage.c_str());
        m_strLast = std::move(strMessage);
    }
    std::string m_strLast;
};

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
    const char* pszFile = Argument(argc, argv, "--file", nullptr);
    if (pszFile == nullptr) {
        std::fprintf(stderr,
                     "usage: %s --file PATH --server [ftpes://]HOST:PORT --user U --password P "
                     "[--path /upload/] [--repeat N] [--active] [--ca-file PEM]\n",
                     argv[0]);
        return 2;
    }
    const int nRepeat = std::atoi(Argument(argc, argv, "--repeat", "1"));
    bool bActive = false;
    for (int i = 1; i < argc; ++i)
        bActive = bActive || std::strcmp(argv[i], "--active") == 0;

    CPrintingLogSink sink;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    checker.SetFileName(pszFile);
    checker.m_ftpInfo.strServerName = Argument(argc, argv, "--server", "127.0.0.1");
    checker.m_ftpInfo.strUserName = Argument(argc, argv, "--user", "ferno");
    checker.m_ftpInfo.strPassword = Argument(argc, argv, "--password", "");
    checker.m_ftpInfo.strUploadPath = Argument(argc, argv, "--path", "/upload/");
    checker.m_ftpInfo.bBinary = 1;
    checker.m_ftpInfo.bPassive = bActive ? 0 : 1;
    // The benchmark's own authority, as curl gets it with --cacert; verification stays on.
    checker.m_ftpTls.strCaFile = Argument(argc, argv, "--ca-file", "");

    const std::string strDone = "のアップロードは完了しました。";
    // libcurl sets itself and OpenSSL up on its first use, once per process; that is measured
    // apart, so that the rest is what an upload costs.
    const long nRssCold = CurrentRssKiB();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const long nRssBefore = CurrentRssKiB();
    for (int i = 0; i < nRepeat; ++i) {
        // A time the file does not have, so that the change test passes every time.
        checker.m_ftLastWrite = {1, i};
        const auto tStart = std::chrono::steady_clock::now();
        checker.OnFileChanged();
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - tStart;
        if (sink.m_strLast.find(strDone) == std::string::npos)
            return 1;
        std::printf("seconds=%.6f\n", seconds.count());
    }
    std::printf("rss_before_kib=%ld rss_peak_kib=%ld rss_cold_kib=%ld\n", nRssBefore, PeakRssKiB(),
                nRssCold);
    return 0;
}
