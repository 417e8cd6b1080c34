// The set-up the benchmarks against the real FTP servers share: the run's certificates and local
// folder, a checker bound to a server as a start of watching binds it, curl -T beside it.
#pragma once

#include "log/LogSink.h"
#include "support/RealFtpServers.h"
#include "support/TestCertificates.h"

#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class CFileUpdateCheck;

namespace bench {

// Where the benches upload to, in the server's chroot.
inline const QString kUploadDir = QStringLiteral("/htdocs/");

// A log that keeps its newest line: the cause of a failed save.
class CLastLineSink : public CLogSink {
public:
    void AddLog(std::string strMessage) override { m_strLast = std::move(strMessage); }
    std::string m_strLast;
};

// How many of a side's saves were stored whole, in how long, and the last failure's text.
struct Tally {
    int nWhole = 0;
    double dSeconds = 0;
    std::string strLastFailure;
};

// The servers' certificates and a local folder of the run; --saves from the command line.
struct BenchRun {
    CTestCertificates certs;
    QTemporaryDir local;
    int nSaves = 0;
};

// Checks that the servers can run here and makes the run's certificates; false with the reason
// on standard error.
bool Prepare(int argc, char** argv, int nDefaultSaves, BenchRun& run);

// The checker's settings for the server (binary, passive, the run's authority), its file strLocal.
void Bind(CFileUpdateCheck& checker, const CRealFtpServer& server, const CTestCertificates& certs,
          const QString& strLocal);

// curl -T of the file to the server's upload folder as strName, as a shell loop runs it (over TLS
// with --ssl-reqd and the run's authority); gives curl's messages.
QString CurlStores(const CRealFtpServer& server, const CTestCertificates& certs,
                   const QString& strLocal, const QString& strName);

// Runs both sides of one save, the side that goes first alternating with the save's number, so
// that neither side always meets the server warmed up by the other.
inline void Interleaved(int nSave, const std::function<void()>& ours,
                        const std::function<void()>& peer) {
    if (nSave % 2 == 0) {
        ours();
        peer();
    } else {
        peer();
        ours();
    }
}

// Nearest rank: the smallest sample with at least that share of the samples at or below it.
double Percentile(std::vector<double> samples, double dShare);

} // namespace bench
