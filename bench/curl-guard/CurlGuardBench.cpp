// Saves a page again and again over TLS to vsftpd, through the program's upload with the data
// socket held at the end of each store and without the hold, and through curl in the same run, and
// prints how many saves each stored whole.
#include "GuardSwitch.h"
#include "RealServerBench.h"
#include "log/LogSink.h"
#include "support/RealFtpServers.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"
#include "transfer/CurlVersionGuard.h"
#include "watch/FileUpdateCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace {

using Security = CRealFtpServer::Security;
using bench::CLastLineSink;
using bench::kUploadDir;
using bench::Tally;
using UploadCall = std::function<void(const QString& strLocal, std::string& strFailure)>;

// Measures how many stores arrive whole with the data socket held at the end, without the hold,
// and through curl. main starts one vsftpd for each kind of TLS and passes it to RunMode twice,
// for passive and for active mode. RunMode sets the process-wide hold switch before each of the
// program's own rows, and Run repeats the save through the upload function it is given. The
// verdict comes from comparing the server's file with the bytes written, not from what the client
// reports.
constexpr int kPageSize = 200 * 1000;

// Holds references to the server and the certificates, so it must not outlive either; main builds
// one for the length of a RunMode call.
struct Target {
    const CRealFtpServer& server;
    const CTestCertificates& certs;
    Security nSecurity;
    bool bPassive;
};

// Uploads with a checker built for this one save, so no checker state passes from one save to the
// next. The sink is declared before the checker and so is destroyed after it. strFailure gets the
// last log line whatever it says, even after a good store; Run keeps it just for a store that is
// not whole.
void OursStores(const Target& target, const QString& strLocal, std::string& strFailure) {
    CLastLineSink sink;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    checker.SetFileName(strLocal.toStdString());
    checker.m_ftpInfo.strServerName = target.server.ServerField().toStdString();
    checker.m_ftpInfo.strUserName = target.server.UserName().toStdString();
    checker.m_ftpInfo.strPassword = target.server.Password().toStdString();
    checker.m_ftpInfo.strUploadPath = kUploadDir.toStdString();
    checker.m_ftpInfo.bBinary = 1;
    checker.m_ftpInfo.bPassive = target.bPassive ? 1 : 0;
    checker.m_ftpTls.strCaFile = target.certs.CaFile().toStdString();
    checker.m_ftLastWrite = {1, 0}; // a time no file has: the change test sees a change
    checker.OnFileChanged();
    strFailure = sink.m_strLast;
}

void CurlStores(const Target& target, const QString& strLocal, const QString& strName,
                std::string& strFailure) {
    const QString strUrl = (target.nSecurity == Security::Implicit ? QStringLiteral("ftps://")
                                                                   : QStringLiteral("ftp://")) +
                           QStringLiteral("127.0.0.1:%1").arg(target.server.Port()) + kUploadDir +
                           strName;
    QStringList arguments{QStringLiteral("--silent"),
                          QStringLiteral("--show-error"),
                          QStringLiteral("--ssl-reqd"),
                          QStringLiteral("--cacert"),
                          target.certs.CaFile(),
                          QStringLiteral("--max-time"),
                          QStringLiteral("60"),
                          QStringLiteral("--user"),
                          target.server.UserName() + ':' + target.server.Password()};
    // Passive is curl's default, so just active mode needs an option; the dash lets curl offer the
    // address its control connection already uses.
    if (!target.bPassive)
        arguments << QStringLiteral("--ftp-port") << QStringLiteral("-");
    arguments << QStringLiteral("-T") << strLocal << strUrl;
    QProcess curl;
    // Errors go to curl's standard error; merging the channels lets the one readAll below pick
    // them up.
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStringLiteral("curl"), arguments);
    // The 90 seconds leave curl's own limit of 60 room to end the transfer and say why. After a
    // kill the second wait lets the process end before QProcess is destroyed.
    if (!curl.waitForFinished(90000)) {
        curl.kill();
        curl.waitForFinished();
    }
    strFailure = QString::fromLocal8Bit(curl.readAll()).trimmed().toStdString();
}

// Saves the page nSaves times, each with new content, and counts the stores that are whole.
Tally Run(const CRealFtpServer& server, const QTemporaryDir& local, const QString& strName,
          int nSaves, quint32 nSeed, const UploadCall& upload) {
    Tally tally;
    const QString strLocal = local.filePath(strName);
    QElapsedTimer clock;
    clock.start();
    for (int nSave = 0; nSave < nSaves; ++nSave) {
        // Each save has its own seed, so the copy left by the save before cannot pass for this
        // one. Base 1000 and 100 saves give seeds 1000 to 1099.
        const QByteArray content = testfiles::RandomBytes(kPageSize, nSeed + quint32(nSave));
        // A failed local write ends the series; the saves not made still show as missing, since
        // the row prints nWhole against the full nSaves.
        if (!testfiles::WriteFile(strLocal, content))
            break;
        std::string strFailure;
        upload(strLocal, strFailure);
        // Reads the file back after the upload has returned; a short, missing or stale file counts
        // as lost even if the client logged success.
        if (server.StoredFile(kUploadDir + strName) == content)
            ++tally.nWhole;
        else
            tally.strLastFailure = strFailure;
    }
    // The time covers the whole loop, with making the content, writing it and reading it back, so
    // it is more than the uploads alone.
    tally.dSeconds = double(clock.elapsed()) / 1000;
    return tally;
}

void PrintRow(const QString& strMode, const char* pszClient, const Tally& tally, int nSaves) {
    std::printf("%-6s %-8s %-18s %4d/%d %6.1f s\n", "vsftpd", qPrintable(strMode), pszClient,
                tally.nWhole, nSaves, tally.dSeconds);
    if (!tally.strLastFailure.empty())
        std::printf("    last failure: %s\n", tally.strLastFailure.c_str());
    std::fflush(stdout);
}

// One server and data connection mode: Ferno with the guard on and off, then curl.
void RunMode(const Target& target, const QTemporaryDir& local, int nSaves) {
    const QString strMode = CRealFtpServer::Name(target.nSecurity) +
                            (target.bPassive ? QStringLiteral(" pasv") : QStringLiteral(" port"));
    const UploadCall ours = [&](const QString& strLocal, std::string& strFailure) {
        OursStores(target, strLocal, strFailure);
    };
    // With such a libcurl the program's two rows give way to one line of text. The curl row below
    // is still measured, as it runs the separate command.
    if (!target.bPassive && CurlLosesActiveModeTls()) {
        std::printf("%-6s %-8s ferno refuses active mode over TLS with this libcurl\n", "vsftpd",
                    qPrintable(strMode));
    } else {
        for (const auto& [bHold, pszClient] :
             {std::pair{true, "ferno, hold on"}, std::pair{false, "ferno, hold off"}}) {
            // The switch is a global that the connection reads when a store ends, so it has to be
            // set before Run starts uploading.
            SetHoldAtClose(bHold);
            PrintRow(strMode, pszClient,
                     Run(target.server, local, QStringLiteral("ferno.bin"), nSaves, 1000, ours),
                     nSaves);
        }
        // Leaves the switch as the program has it, whichever row ran last.
        SetHoldAtClose(true);
    }
    PrintRow(strMode, "curl --ssl-reqd -T",
             Run(target.server, local, QStringLiteral("curl.bin"), nSaves, 5000,
                 [&](const QString& strLocal, std::string& strFailure) {
                     // The name must match the one given to Run, which reads that file back from
                     // the server.
                     CurlStores(target, strLocal, QStringLiteral("curl.bin"), strFailure);
                 }),
             nSaves);
}

// The first --saves with a value after it counts; without one the answer is 100.
int Saves(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--saves") == 0)
            return std::atoi(argv[i + 1]);
    return 100;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int nSaves = Saves(argc, argv);
    const QString strReason = CRealFtpServer::CannotRunReason();
    if (!strReason.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(strReason));
        return 1;
    }
    CTestCertificates certs;
    QTemporaryDir local;
    if (!certs.Make() || !local.isValid()) {
        std::fprintf(stderr, "no certificates: %s\n", qPrintable(certs.ErrorText()));
        return 1;
    }
    // Asks the library loaded at run time, not the headers; the curl command may use another
    // libcurl.
    std::printf("libcurl %s\n", curl_version_info(CURLVERSION_NOW)->version);
    std::printf("%d saves of %d bytes each, stored whole (byte-exact on the server's disk)\n",
                nSaves, kPageSize);
    for (const Security nSecurity : {Security::Explicit, Security::Implicit}) {
        // The server gets a pointer to the certificates, which are declared outside the loop and
        // so outlive it. One server serves both the passive and the active runs.
        CRealFtpServer server(CRealFtpServer::Kind::Vsftpd, nSecurity, &certs);
        if (!server.Start()) {
            std::fprintf(stderr, "vsftpd did not start: %s\n", qPrintable(server.ErrorText()));
            return 1;
        }
        for (const bool bPassive : {true, false})
            RunMode(Target{server, certs, nSecurity, bPassive}, local, nSaves);
    }
    // Lost stores show in the rows and leave the exit code at 0; 1 stands for a failed set-up.
    return 0;
}
