// Start, port hand-over, command log and stop of a scripted loopback server.
#include "support/ScriptServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace {
// Bounds the whole wait for the port line, however many reads that takes.
constexpr int kStartTimeoutMs = 20000;
constexpr int kStopTimeoutMs = 5000;
} // namespace

CScriptServer::CScriptServer() = default;

CScriptServer::~CScriptServer() {
    Stop();
}

QString CScriptServer::ScriptDir() {
    return QStringLiteral(FERNO_TEST_SUPPORT_DIR);
}

QString CScriptServer::LogPath() const {
    return m_workDir.filePath(QStringLiteral("commands.log"));
}

// An IPv6 address needs brackets to keep its colons apart from the port's: "::1" with port 2121
// gives "[::1]:2121".
QString CScriptServer::ServerName() const {
    const QString strHost = m_strAddress.contains(':') ? '[' + m_strAddress + ']' : m_strAddress;
    return strHost + ':' + QString::number(m_nPort);
}

bool CScriptServer::Start(const QString& strScript, const QStringList& arguments) {
    if (!m_workDir.isValid()) {
        m_strError = QStringLiteral("no temporary directory");
        return false;
    }
    // Creates the log empty before the script runs, so TakeCommands() can open it even if nothing
    // has been logged yet.
    QFile(LogPath()).open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Debian's interpreter: the python3 first on PATH may lack Debian's pyftpdlib.
    m_process.setProgram(QStringLiteral("/usr/bin/python3"));
    m_process.setArguments(
        QStringList{ScriptDir() + '/' + strScript} + arguments +
        QStringList{QStringLiteral("--log"), LogPath(), QStringLiteral("--address"), m_strAddress});
    // Keeps error output apart from standard output, where the port line is expected, and lets a
    // failed start quote it.
    m_process.setStandardErrorFile(m_workDir.filePath(QStringLiteral("stderr.log")));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PYTHONUTF8"), QStringLiteral("1"));
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.start();
    QDeadlineTimer deadline(kStartTimeoutMs);
    QByteArray output;
    while (!output.contains('\n') && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        output += m_process.readAllStandardOutput();
    }
    // Reached on a full line, on timeout or when the script ends early; only a complete line
    // starting with "PORT " counts as started.
    if (!output.startsWith("PORT ") || !output.contains('\n')) {
        QFile stderrFile(m_workDir.filePath(QStringLiteral("stderr.log")));
        stderrFile.open(QIODevice::ReadOnly);
        m_strError =
            QStringLiteral("%1 did not start: %2 %3")
                .arg(strScript, m_process.errorString(), QString::fromUtf8(stderrFile.readAll()));
        Stop();
        return false;
    }
    // For "PORT 40123\n" the line end is at index 10, so mid(5, 5) yields "40123". Text that is
    // not a number becomes 0, which is reported as failure.
    m_nPort = static_cast<quint16>(output.mid(5, output.indexOf('\n') - 5).trimmed().toUInt());
    return m_nPort != 0;
}

void CScriptServer::Stop() {
    if (m_process.state() != QProcess::NotRunning) {
        // End of file on its standard input gives the script the chance to exit by itself; it is
        // killed only if it has not done so in time.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(kStopTimeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(kStopTimeoutMs);
        }
    }
    m_nPort = 0;
}

bool CScriptServer::SendLine(const QByteArray& line) {
    if (m_process.state() != QProcess::Running)
        return false;
    const QByteArray bytes = line + '\n';
    // Success means the bytes were handed to the pipe, not that the script has acted on them.
    return m_process.write(bytes) == bytes.size() && m_process.waitForBytesWritten(kStopTimeoutMs);
}

QByteArrayList CScriptServer::TakeCommands() {
    QFile log(LogPath());
    QByteArrayList lines;
    if (!log.open(QIODevice::ReadOnly) || !log.seek(m_nLogRead))
        return lines;
    const QByteArray newBytes = log.readAll();
    // The offset also counts an unfinished last line, because those bytes are kept in
    // m_pendingLine and must not be read twice.
    m_nLogRead += newBytes.size();
    QByteArray text = m_pendingLine + newBytes;
    // A line the server is still writing stays for the next call.
    const qsizetype nLastEnd = text.lastIndexOf('\n');
    // With "USER a\nPA", "PA" is held back and "USER a\n" splits into "USER a" and an empty piece,
    // which removeLast() drops. Without a line end everything is held back and the list comes out
    // empty.
    m_pendingLine = text.mid(nLastEnd + 1);
    text.truncate(nLastEnd + 1);
    lines = text.split('\n');
    lines.removeLast();
    return lines;
}

// Returns every line taken while waiting, not just the match, and later calls won't see them
// again. A timeout returns what was gathered, so the caller must check for the prefix itself.
QByteArrayList CScriptServer::WaitForCommand(const QByteArray& strPrefix, int nTimeoutMs) {
    QByteArrayList lines;
    QDeadlineTimer deadline(nTimeoutMs);
    for (;;) {
        lines += TakeCommands();
        for (const QByteArray& line : lines)
            if (line.startsWith(strPrefix))
                return lines;
        if (deadline.hasExpired())
            return lines;
        QThread::msleep(20);
    }
}
