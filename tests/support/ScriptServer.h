// A loopback server run by a Python script of this folder: started on a free port, its command
// log read back, and stopped with the test (the script ends when its standard input closes).
#pragma once

#include <QByteArrayList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class CScriptServer {
public:
    CScriptServer();
    virtual ~CScriptServer();

    CScriptServer(const CScriptServer&) = delete;
    CScriptServer& operator=(const CScriptServer&) = delete;

    // Starts the script with the arguments and waits, at most 20 s, for its port. False with the
    // reason in ErrorText() if it could not be started.
    bool Start(const QString& strScript, const QStringList& arguments);
    void Stop();

    bool IsRunning() const { return m_nPort != 0; }
    quint16 Port() const { return m_nPort; }
    // "127.0.0.1:port", or "[::1]:port" for a server on the IPv6 loopback: the server field form.
    QString ServerName() const;
    QString ErrorText() const { return m_strError; }
    // Scratch space that lives as long as the server.
    QString WorkDir() const { return m_workDir.path(); }

    // Command lines received since the last call, as the server received them.
    QByteArrayList TakeCommands();
    // Waits, at most nTimeoutMs, until the command log holds a line that starts with strPrefix,
    // and gives the lines read while waiting.
    QByteArrayList WaitForCommand(const QByteArray& strPrefix, int nTimeoutMs = 10000);
    // Writes a line to the script's standard input, for scripts that take orders there.
    bool SendLine(const QByteArray& line);

    // The directory of the scripts, for tests that run them another way.
    static QString ScriptDir();

protected:
    QString LogPath() const;
    QString m_strAddress = QStringLiteral("127.0.0.1");

private:
    QTemporaryDir m_workDir;
    QProcess m_process;
    quint16 m_nPort = 0;
    qint64 m_nLogRead = 0;
    QByteArray m_pendingLine;
    QString m_strError;
};
