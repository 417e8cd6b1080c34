// Saves a page again and again over TLS to each real server, through the program's upload and
// through curl in the same run, and prints how many saves each stored whole.
#include "log/LogSink.h"
#include "support/RealFtpServers.h"
#include "support/TestCertificates.h"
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

using KIND = CRealFtpServer::KIND;
using SECURITY = CRealFtpServer::SECURITY;

constexpr int kPageSize = 200 * 1000;
const QString kUploadDir = QStringLiteral("/htdocs/");

class CLastLineSink : public CLogSink {
public:
    void AddLog(std::string strMessage) override { m_strLast = std::move(strMessage); }
    std::string m_strLast;
};

struct TALLY {
    int nWhole = 0;
    double dSeconds = 0;
    std::string strLastFailure;
};

void OursStores(const CRealFtpServer& server, const CTestCertificates& certs,
                const QString& strLocal, std::string& strFailure) {
    CLastLineSink sink;
    CFileUpdateCheck checker;
    checker.m_pLogDlg = &sink;
    checker.SetFileName(strLocal.toStdString());
    checker.m_ftpInfo.strServerName = server.ServerField().toStdString();
    checker.m_ftpInfo.strUserName = server.UserName().toStdString();
    checker.m_ftpInfo.strPassword = server.Password().toStdString();
    checker.m_ftpInfo.strUploadPath = kUploadDir.toStdString();
    checker.m_ftpInfo.bBinary = 1;
    checker.m_ftpInfo.bPassive = 1;
    checker.m_ftpTls.strCaFile = certs.CaFile().toStdString();
    checker.m_ftLastWrite = {1, 0}; // a time no file has: the change test sees a change
    checker.OnFileChanged();
    strFailure = sink.m_strLast;
}

void CurlStores(const CRealFtpServer& server, const CTestCertificates& certs,
                const QString& strLocal, const QString& strName, std::string& strFailure) {
    const bool bImplicit = server.ServerField().startsWith(QLatin1String("ftps://"));
    const QString strUrl = (bImplicit ? QStringLiteral("ftps://") : QStringLiteral("ftp://")) +
                           QStringLiteral("127.0.0.1:%1").arg(server.Port()) + kUploadDir + strName;
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                QStringLiteral("--ssl-reqd"), QStringLiteral("--cacert"), certs.CaFile(),
                QStringLiteral("--max-time"), QStringLiteral("60"), QStringLiteral("--user"),
                server.UserName() + ':' + server.Password(), QStringLiteral("-T"), strLocal,
                strUrl});
    if (!curl.waitForFinished(90000)) {
        curl.kill();
        curl.waitForFinished();
    }
    strFailure = QString::fromLocal8Bit(curl.readAll()).trimmed().toStdString();
}

// Saves the page nSaves times, each with new content, and counts the stores that are whole.
template <class UPLOAD>
TALLY Run(const CRealFtpServer& server, const QTemporaryDir& local, const QString& strName,
          int nSaves, quint32 nSeed, UPLOAD upload) {
    TALLY tally;
    const QString strLocal = local.filePath(strName);
    QElapsedTimer clock;
    clock.start();
    for (int nSave = 0; nSave < nSaves; ++nSave) {
        const QByteArray content = testfiles::RandomBytes(kPageSize, nSeed + quint32(nSave));
        if (!testfiles::WriteFile(strLocal, content))
            break;
        std::string strFailure;
        upload(strLocal, strFailure);
        if (server.StoredFile(kUploadDir + strName) == content)
            ++tally.nWhole;
        else
            tally.strLastFailure = strFailure;
    }
    tally.dSeconds = double(clock.elapsed()) / 1000;
    return tally;
}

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
    std::printf("%d saves of %d bytes each, stored whole (byte-exact on the server's disk)\n",
                nSaves, kPageSize);
    std::printf("%-10s %-6s %14s %14s\n", "server", "mode", "ferno", "curl -T");
    int nFailed = 0;
    for (const KIND nKind : {KIND::Vsftpd, KIND::ProFtpd, KIND::PureFtpd}) {
        for (const SECURITY nSecurity : {SECURITY::Explicit, SECURITY::Implicit}) {
            if (!CRealFtpServer::Offers(nKind, nSecurity))
                continue;
            CRealFtpServer server(nKind, nSecurity, &certs);
            if (!server.Start()) {
                std::fprintf(stderr, "%s did not start: %s\n",
                             qPrintable(CRealFtpServer::Name(nKind)),
                             qPrintable(server.ErrorText()));
                return 1;
            }
            const TALLY ours = Run(server, local, QStringLiteral("ferno.bin"), nSaves, 1000,
                                   [&](const QString& strLocal, std::string& strFailure) {
                                       OursStores(server, certs, strLocal, strFailure);
                                   });
            const TALLY curl =
                Run(server, local, QStringLiteral("curl.bin"), nSaves, 5000,
                    [&](const QString& strLocal, std::string& strFailure) {
                        CurlStores(server, certs, strLocal, QStringLiteral("curl.bin"), strFailure);
                    });
            std::printf("%-10s %-6s %7d/%d %4.1fs %7d/%d %4.1fs\n",
                        qPrintable(CRealFtpServer::Name(nKind)),
                        qPrintable(CRealFtpServer::Name(nSecurity)), ours.nWhole, nSaves,
                        ours.dSeconds, curl.nWhole, nSaves, curl.dSeconds);
            if (!ours.strLastFailure.empty())
                std::printf("    ferno's last failure: %s\n", ours.strLastFailure.c_str());
            if (!curl.strLastFailure.empty())
                std::printf("    curl's last failure: %s\n", curl.strLastFailure.c_str());
            std::fflush(stdout);
            nFailed += nSaves - ours.nWhole;
        }
    }
    return nFailed == 0 ? 0 : 3;
}
