// The real-server benches' common set-up.
#include "RealServerBench.h"

#include "watch/FileUpdateCheck.h"

#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

// Sets up a bench run and gives both sides their upload. Prepare comes first: it reads the save
// count, makes sure the servers can run and makes the certificates that Bind and CurlStores hand
// on as the authority file. Bind fills a checker's settings from a server, and CurlStores sends
// the same kind of file through the curl command. Percentile works on the times a bench gathers
// afterwards.
bool Prepare(int argc, char** argv, int nDefaultSaves, BenchRun& run) {
    run.nSaves = nDefaultSaves;
    for (int i = 1; i + 1 < argc; ++i) {
        // The loop stops one short of argc, so a value always follows; the last --saves wins, and
        // a word that is no number becomes 0, which the return below refuses.
        if (std::strcmp(argv[i], "--saves") == 0)
            run.nSaves = std::atoi(argv[i + 1]);
    }
    const QString strReason = CRealFtpServer::CannotRunReason();
    if (!strReason.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(strReason));
        return false;
    }
    if (!run.certs.Make() || !run.local.isValid()) {
        std::fprintf(stderr, "no certificates: %s\n", qPrintable(run.certs.ErrorText()));
        return false;
    }
    return run.nSaves > 0;
}

void Bind(CFileUpdateCheck& checker, const CRealFtpServer& server, const CTestCertificates& certs,
          const QString& strLocal) {
    checker.SetFileName(strLocal.toStdString());
    checker.m_ftpInfo.strServerName = server.ServerField().toStdString();
    checker.m_ftpInfo.strUserName = server.UserName().toStdString();
    checker.m_ftpInfo.strPassword = server.Password().toStdString();
    checker.m_ftpInfo.strUploadPath = kUploadDir.toStdString();
    checker.m_ftpInfo.bBinary = 1;
    checker.m_ftpInfo.bPassive = 1;
    checker.m_ftpTls.strCaFile = certs.CaFile().toStdString();
}

QString CurlStores(const CRealFtpServer& server, const CTestCertificates& certs,
                   const QString& strLocal, const QString& strName) {
    const QString strField = server.ServerField();
    const bool bImplicit = strField.startsWith(QLatin1String("ftps://"));
    const bool bTls = bImplicit || strField.startsWith(QLatin1String("ftpes://"));
    const QString strUrl = (bImplicit ? QStringLiteral("ftps://") : QStringLiteral("ftp://")) +
                           QStringLiteral("127.0.0.1:%1").arg(server.Port()) + kUploadDir + strName;
    QStringList arguments{QStringLiteral("--silent"),
                          QStringLiteral("--show-error"),
                          QStringLiteral("--max-time"),
                          QStringLiteral("60"),
                          QStringLiteral("--user"),
                          server.UserName() + ':' + server.Password(),
                          QStringLiteral("-T"),
                          strLocal,
                          strUrl};
    if (bTls)
        arguments << QStringLiteral("--ssl-reqd") << QStringLiteral("--cacert") << certs.CaFile();
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    curl.start(QStringLiteral("curl"), arguments);
    // Longer than curl's own 60 seconds, so a stalled transfer normally ends with curl's message;
    // the kill is the last resort, and the second wait collects the process.
    if (!curl.waitForFinished(90000)) {
        curl.kill();
        curl.waitForFinished();
    }
    return QString::fromLocal8Bit(curl.readAll()).trimmed();
}

double Percentile(std::vector<double> samples, double dShare) {
    std::sort(samples.begin(), samples.end());
    // With 50 samples and a share of 0.95, 47.5 rounds up to rank 48, index 47. A share of 0 is
    // lifted to rank 1, so the index cannot wrap; there must be at least one sample.
    const auto nRank = static_cast<std::size_t>(std::ceil(dShare * samples.size()));
    return samples[std::max<std::size_t>(nRank, 1) - 1];
}

} // namespace bench
