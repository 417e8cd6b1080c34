// Saves 4 KiB again and again to vsftpd over plain FTP and ftpes://, through the program's upload
// with its login kept between saves and through curl -T beside it, interleaved, and prints the
// save-to-stored times of both with their paired ratios.
#include "RealServerBench.h"
#include "log/LogSink.h"
#include "support/TestFiles.h"
#include "transfer/KeptConnections.h"
#include "transfer/ServerNotes.h"
#include "watch/FileUpdateCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Security = CRealFtpServer::Security;

using bench::kUploadDir;
using bench::Percentile;

// Times small saves with the login kept, against a new curl process for each save. For plain FTP
// and explicit TLS in turn, main starts a server, binds one OurChecker to it and keeps that
// checker for the whole series, so its connections can be used again. TimeOneSave adds a time to a
// Side for a whole store and a loss otherwise. Saves that both sides stored also give a ratio, and
// the percentiles are taken from these lists at the end.
constexpr int kSaveBytes = 4096;

// Gathers every line of a save, not just the newest, so that the first loss can be shown with all
// that led up to it. OursStores empties m_lines before each save.
class CLastLineSink : public CLogSink {
public:
    void AddLog(std::string strMessage) override { m_lines.push_back(std::move(strMessage)); }
    std::vector<std::string> m_lines; // of the last save
    std::string m_strFirstLost;       // the lines of the first save lost
};

// Ours: one checker for the whole run, as a start of watching has, with its kept connections.
struct OurChecker {
    // Declared before the checker and so destroyed after it, because the checker logs through a
    // plain pointer to this sink.
    CLastLineSink sink;
    CFileUpdateCheck checker;
    std::shared_ptr<CKeptConnections> pKept = std::make_shared<CKeptConnections>();
};

// Attaches the services, then fills in the server settings. The services hold the address of
// ours.sink, so the OurChecker must stay where it is from here on. The server notes are new for
// each call, so nothing noted about one server reaches the next.
void Bind(OurChecker& ours, const CRealFtpServer& server, const CTestCertificates& certs,
          const QString& strLocal) {
    UploadServices services;
    services.pLog = &ours.sink;
    services.pServerNotes = std::make_shared<CServerNotes>();
    // Shared with the OurChecker, so that main can close the connections itself when the series
    // ends.
    services.pKept = ours.pKept;
    services.fnBeep = [](unsigned) {};
    ours.checker.Attach(services);
    bench::Bind(ours.checker, server, certs, strLocal);
}

void OursStores(OurChecker& ours) {
    ours.sink.m_lines.clear();
    ours.checker.m_ftLastWrite = {1, 0}; // a time no file has: the change test sees a change
    ours.checker.OnFileChanged();
}

struct Side {
    const char* pszName;
    // Serves as both the local file name and the name on the server; TimeOneSave looks for the
    // stored copy under it.
    QString strName;
    std::vector<double> times; // ms from the end of the write to the whole copy stored
    int nLost = 0;
};

// Writes new bytes, uploads them, and times until the server holds exactly them.
template <class UploadCall>
void TimeOneSave(Side& side, const CRealFtpServer& server, const QString& strLocal, quint32 nSeed,
                 UploadCall upload) {
    const QByteArray content = testfiles::RandomBytes(kSaveBytes, nSeed);
    if (!testfiles::WriteFile(strLocal, content)) {
        // A save that could not be written locally counts as lost and leaves no time behind.
        ++side.nLost;
        return;
    }
    QElapsedTimer clock;
    clock.start();
    upload();
    // Taken before the copy is read back, so the check adds nothing to the time.
    const double dMs = double(clock.nsecsElapsed()) / 1e6;
    // Just whole stores give a time; a quick failure would otherwise make the side look faster.
    if (server.StoredFile(kUploadDir + side.strName) == content)
        side.times.push_back(dMs);
    else
        ++side.nLost;
}

// Needs at least one time, since the smallest and largest are read straight from the list; main
// checks this before calling. With 50 times, p50 is the 25th smallest and p95 the 48th.
void Print(const Side& side) {
    std::printf("  %-8s p50 %7.2f ms  p95 %7.2f ms  min %7.2f  max %7.2f  (%zu stored, %d lost)\n",
                side.pszName, Percentile(side.times, 0.5), Percentile(side.times, 0.95),
                *std::min_element(side.times.begin(), side.times.end()),
                *std::max_element(side.times.begin(), side.times.end()), side.times.size(),
                side.nLost);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::BenchRun run;
    if (!bench::Prepare(argc, argv, 50, run))
        return 1;
    const int nSaves = run.nSaves;
    const CTestCertificates& certs = run.certs;
    const QTemporaryDir& local = run.local;
    std::printf("save to stored, %d bytes, %d saves each, interleaved, each side first in turn;\n"
                "ours in process (no inotify, no settle timer), curl -T around its exec\n",
                kSaveBytes, nSaves);
    int nLost = 0;
    for (const Security nSecurity : {Security::Plain, Security::Explicit}) {
        CRealFtpServer server(CRealFtpServer::Kind::Vsftpd, nSecurity, &certs);
        if (!server.Start()) {
            std::fprintf(stderr, "vsftpd did not start: %s\n", qPrintable(server.ErrorText()));
            return 1;
        }
        Side ferno{"ferno", QStringLiteral("ferno.bin"), {}, 0};
        Side curl{"curl -T", QStringLiteral("curl.bin"), {}, 0};
        const QString strOurs = local.filePath(ferno.strName);
        const QString strCurls = local.filePath(curl.strName);
        (void)testfiles::WriteFile(strOurs, "first");
        // One checker for the whole series on this server; building it inside the save loop would
        // lose the kept login that is being measured.
        OurChecker ours;
        Bind(ours, server, certs, strOurs);
        std::vector<double> ratios;
        for (int nSave = 0; nSave < nSaves; ++nSave) {
            // The list sizes before the save show afterwards whether each side added a time.
            const std::size_t nOurs = ferno.times.size();
            const std::size_t nCurls = curl.times.size();
            const auto RunOurs = [&] {
                const int nLostBefore = ferno.nLost;
                TimeOneSave(ferno, server, strOurs, 1000 + nSave, [&] { OursStores(ours); });
                // Copies the log just for the first loss, since the next save clears m_lines. The
                // count before the save tells a new loss from an earlier one.
                if (ferno.nLost > nLostBefore && ours.sink.m_strFirstLost.empty()) {
                    for (const std::string& strLine : ours.sink.m_lines)
                        ours.sink.m_strFirstLost += "    " + strLine + "\n";
                }
            };
            const auto RunCurl = [&] {
                TimeOneSave(curl, server, strCurls, 5000 + nSave, [&] {
                    (void)bench::CurlStores(server, certs, strCurls, curl.strName);
                });
            };
            bench::Interleaved(nSave, RunOurs, RunCurl);
            // Both lists must have grown, or back() would pair this save with an older one. 12 ms
            // against 16 ms gives 0.75; below 1 the program was faster.
            if (ferno.times.size() > nOurs && curl.times.size() > nCurls)
                ratios.push_back(ferno.times.back() / curl.times.back());
        }
        const QByteArrayList commands = server.ReceivedCommands();
        // Each login sends one USER command, so the count shows whether the login was kept: with
        // 50 saves, curl makes 50 and one lasting login of the program's makes 51 in all.
        const int nLogins = static_cast<int>(
            std::count_if(commands.begin(), commands.end(),
                          [](const QByteArray& c) { return c.startsWith("USER "); }));
        std::printf("vsftpd %s (%d logins in all, both sides):\n",
                    qPrintable(CRealFtpServer::Name(nSecurity)), nLogins);
        // Print and the ratio line read from these lists and need them filled. The ratios can be
        // empty even when both sides have times, if no save was stored by both.
        if (ferno.times.empty() || curl.times.empty() || ratios.empty()) {
            std::printf("  nothing stored\n");
            return 3;
        }
        Print(ferno);
        Print(curl);
        if (ferno.nLost != 0)
            std::printf("  ferno's first lost save logged:\n%s", ours.sink.m_strFirstLost.c_str());
        // The median of the ratios, not the ratio of the medians: each pair ran back to back, so a
        // slow spell on the machine tends to touch both halves.
        std::printf("  paired ferno / curl: p50 %.3f  min %.3f  max %.3f\n",
                    Percentile(ratios, 0.5), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
        nLost += ferno.nLost;
        // Closes the kept connections while the server still runs; it is destroyed at the end of
        // this turn of the loop.
        ours.pKept->CloseAll();
    }
    // The program's losses alone give 3; curl's show in its own line.
    return nLost == 0 ? 0 : 3;
}
