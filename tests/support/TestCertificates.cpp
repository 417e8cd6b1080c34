// Runs make_certs.py into a temporary directory and reads back what it wrote.
#include "support/TestCertificates.h"

#include "support/ScriptServer.h"

#include <QFile>
#include <QProcess>

namespace {
constexpr int kMakeTimeoutMs = 30000;
} // namespace

// Call it before any accessor, as those only read the files the script leaves in m_dir, which
// vanish with this object.
bool CTestCertificates::Make() {
    if (!m_dir.isValid()) {
        m_strError = QStringLiteral("no temporary directory");
        return false;
    }
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"),
                  {CScriptServer::ScriptDir() + QStringLiteral("/make_certs.py"), m_dir.path()});
    // Success takes all three: an end in time, exit code 0 and output that begins with OK. A
    // missing interpreter also fails here, since the wait then returns false.
    if (!process.waitForFinished(kMakeTimeoutMs) || process.exitCode() != 0 ||
        !process.readAllStandardOutput().startsWith("OK")) {
        m_strError =
            QStringLiteral("make_certs.py failed: %1 %2")
                .arg(process.errorString(), QString::fromUtf8(process.readAllStandardError()));
        // Matters after a timeout, when the script is still running.
        process.kill();
        process.waitForFinished(kMakeTimeoutMs);
        return false;
    }
    return true;
}

// The suffix carries its own dot: "ca" and ".pem" give "ca.pem".
QString CTestCertificates::File(const QString& strName, const char* pszSuffix) const {
    return m_dir.filePath(strName + QLatin1String(pszSuffix));
}

// Trimming drops the final newline, so values compare directly.
static QByteArray ReadWhole(const QString& strPath) {
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QByteArray CTestCertificates::Pem(const QString& strName) const {
    return ReadWhole(CertFile(strName));
}

QByteArray CTestCertificates::Fingerprint(const QString& strName) const {
    return ReadWhole(File(strName, ".sha256"));
}

QByteArray CTestCertificates::KeyPin(const QString& strName) const {
    return ReadWhole(File(strName, ".pin"));
}
