// Saves a page again and again over TLS to each real server, through the program's upload and
// through curl in the same run, and prints how many saves each stored whole.
#include "RealServerBench.h"
#include "log/LogSink.h"
#include "support/TestFiles.h"
#include "watch/FileUpdateCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Kind = CRealFtpServer::Kind;
using Security = CRealFtpServer::Security;

using bench::CLastLineSink;
using bench::kUploadDir;
using bench::Tally;

// Compares the program's upload with the curl command on each server and kind of TLS that is
// offered. Prepare must succeed first, since the servers and both clients use the certificates it
// makes. For each save number main wraps both sides in lambdas, Interleaved picks the order, and
// SaveOnce writes new content, times the upload and compares the server's copy. Each side adds to
// its own Tally, which becomes half a row of the table; the program's losses alone decide the exit
// code.
constexpr int kPageSize = 200 * 1000;

// A new checker for each save, so the time includes setting up the upload from nothing, as each
// curl process also does. The last log line comes back even when the store went well; SaveOnce
// decides whether it is kept.
void OursStores(const CRealFtpServer& server, const CTestCertificates& certs,
                const QString& strLocal, std::string& strFailure) {
    CLastLineSink sink;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    bench::Bind(checker, server, certs, strLocal);
    checker.m_ftLastWrite = {1, 0}; // a time no file has: the change test sees a change
    checker.OnFileChanged();
    strFailure = sink.m_strLast;
}

// One save of the page with new content, counted when the store is whole.
template <class UploadCall>
void SaveOnce(Tally& tally, const CRealFtpServer& server, const QString& strLocal,
              const QString& strName, quint32 nSeed, UploadCall upload) {
    const QByteArray content = testfiles::RandomBytes(kPageSize, nSeed);
    // The save is left out of nWhole and adds no time, so it shows as lost against nSaves.
    if (!testfiles::WriteFile(strLocal, content))
        return;
    // Started after the local write and read before the server's file is fetched, so the sum holds
    // the uploads alone.
    QElapsedTimer clock;
    clock.start();
    const std::string strFailure = upload();
    tally.dSeconds += double(clock.nsecsElapsed()) / 1e9;
    // The stored bytes decide: an upload that reports success but leaves a short file is a failure
    // here.
    if (server.StoredFile(kUploadDir + strName) == content)
        ++tally.nWhole;
    else
        tally.strLastFailure = strFailure;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::BenchRun run;
    if (!bench::Prepare(argc, argv, 100, run))
        return 1;
    const int nSaves = run.nSaves;
    const CTestCertificates& certs = run.certs;
    std::printf("%d saves of %d bytes each, interleaved one for one, each side first in turn; "
                "stored whole (byte-exact on the server's disk)\n",
                nSaves, kPageSize);
    std::printf("%-10s %-6s %14s %14s\n", "server", "mode", "ferno", "curl -T");
    int nFailed = 0;
    for (const Kind nKind : {Kind::Vsftpd, Kind::ProFtpd, Kind::PureFtpd}) {
        for (const Security nSecurity : {Security::Explicit, Security::Implicit}) {
            // Not every server has both kinds of TLS; a pair that is not offered gets no row and
            // no failure.
            if (!CRealFtpServer::Offers(nKind, nSecurity))
                continue;
            CRealFtpServer server(nKind, nSecurity, &certs);
            if (!server.Start()) {
                std::fprintf(stderr, "%s did not start: %s\n",
                             qPrintable(CRealFtpServer::Name(nKind)),
                             qPrintable(server.ErrorText()));
                // One server that does not start ends the whole bench, with the rows printed so
                // far left standing.
                return 1;
            }
            Tally ours, curl;
            // Each side has its own local file and server name, so the two can take turns without
            // overwriting each other's copy.
            const QString strOurs = run.local.filePath(QStringLiteral("ferno.bin"));
            const QString strCurls = run.local.filePath(QStringLiteral("curl.bin"));
            for (int nSave = 0; nSave < nSaves; ++nSave) {
                const auto RunOurs = [&] {
                    // The seed moves with the save number, so an old copy on the server does not
                    // match: 1000, 1001 and so on here, 5000 onwards for curl.
                    SaveOnce(ours, server, strOurs, QStringLiteral("ferno.bin"), 1000 + nSave, [&] {
                        std::string strFailure;
                        OursStores(server, certs, strOurs, strFailure);
                        return strFailure;
                    });
                };
                const auto RunCurl = [&] {
                    SaveOnce(curl, server, strCurls, QStringLiteral("curl.bin"), 5000 + nSave, [&] {
                        return bench::CurlStores(server, certs, strCurls,
                                                 QStringLiteral("curl.bin"))
                            .toStdString();
                    });
                };
                bench::Interleaved(nSave, RunOurs, RunCurl);
            }
            std::printf("%-10s %-6s %7d/%d %4.1fs %7d/%d %4.1fs\n",
                        qPrintable(CRealFtpServer::Name(nKind)),
                        qPrintable(CRealFtpServer::Name(nSecurity)), ours.nWhole, nSaves,
                        ours.dSeconds, curl.nWhole, nSaves, curl.dSeconds);
            if (!ours.strLastFailure.empty())
                std::printf("    ferno's last failure: %s\n", ours.strLastFailure.c_str());
            if (!curl.strLastFailure.empty())
                std::printf("    curl's last failure: %s\n", curl.strLastFailure.c_str());
            std::fflush(stdout);
            // 98 whole stores out of 100 add 2. Curl's losses are printed but not added.
            nFailed += nSaves - ours.nWhole;
        }
    }
    // 3 tells lost saves apart from 1, a failed set-up.
    return nFailed == 0 ? 0 : 3;
}
