// Uploads one file through the checker, as a change would, and prints the time it took and the
// process's resident memory before and at its peak.
#include "log/LogSink.h"
#include "watch/FileUpdateCheck.h"

#include <QCommandLineParser>
#include <QCoreApplication>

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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Uploads one file through the checker and prints the seconds and the peak RSS.");
    parser.addHelpOption();
    const QCommandLineOption file("file", "The file to upload.", "PATH");
    const QCommandLineOption server("server", "[ftpes://|ftps://]HOST:PORT", "SERVER", "127.0.0.1");
    const QCommandLineOption user("user", "The user name.", "USER", "ferno");
    const QCommandLineOption password("password", "The password.", "PASSWORD", "");
    const QCommandLineOption path("path", "The upload path.", "PATH", "/upload/");
    const QCommandLineOption repeat("repeat", "Uploads in a row.", "N", "1");
    const QCommandLineOption active("active", "Active mode instead of passive.");
    const QCommandLineOption caFile("ca-file", "The authorities to trust (PEM).", "PEM", "");
    parser.addOptions({file, server, user, password, path, repeat, active, caFile});
    parser.process(app);
    if (!parser.isSet(file))
        parser.showHelp(2);
    const int nRepeat = parser.value(repeat).toInt();
    const std::string strFile = parser.value(file).toStdString();

    CPrintingLogSink sink;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    checker.SetFileName(strFile);
    checker.m_ftpInfo.strServerName = parser.value(server).toStdString();
    checker.m_ftpInfo.strUserName = parser.value(user).toStdString();
    checker.m_ftpInfo.strPassword = parser.value(password).toStdString();
    checker.m_ftpInfo.strUploadPath = parser.value(path).toStdString();
    checker.m_ftpInfo.bBinary = 1;
    checker.m_ftpInfo.bPassive = parser.isSet(active) ? 0 : 1;
    // The benchmark's own authority, as curl gets it with --cacert; verification stays on.
    checker.m_ftpTls.strCaFile = parser.value(caFile).toStdString();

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
