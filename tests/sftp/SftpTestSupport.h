// What the SFTP session tests share: a home of the test's own for ssh's files, the options of a
// session to the test's sshd, a question that answers as told, and the source of a store.
#pragma once

#include "sftp/SftpSession.h"

#include "support/SshdServer.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <vector>

class CTestQuestions : public CSftpQuestions {
public:
    explicit CTestQuestions(bool bTrust) : m_bTrust(bTrust) {}
    bool TrustHostKey(const SshHostKeyFacts& facts) override {
        m_asked.push_back(facts);
        return m_bTrust;
    }
    bool m_bTrust;
    std::vector<SshHostKeyFacts> m_asked;
};

// The call's failure, or an empty record after success: what a check names when it fails.
template <class TValue> SftpFailure FailureOf(const platform::Result<TValue, SftpFailure>& result) {
    return result ? SftpFailure{} : result.Failure();
}

// The bytes of the array, handed out in the pieces asked for.
SftpSource BytesSource(const QByteArray& bytes);

// A home directory of the test's own, set as HOME, with an empty ~/.ssh.
class CSshHome {
public:
    CSshHome();
    QString Path() const { return m_dir.path(); }
    QString SshFile(const QString& strName) const;
    QString OwnKnownHosts() const { return m_dir.filePath(QStringLiteral("data/ssh_known_hosts")); }
    bool Write(const QString& strName, const QByteArray& content) const;

private:
    QTemporaryDir m_dir;
};

// The options of a session to the server as its user, with the password unless told otherwise.
SftpOptions SessionOptions(const CSshdServer& server, const CSshHome& home, bool bPassword = true);

// sshd's log lines since the mark: login requests with a credential, and connections accepted.
int LoginRequestsSince(const CSshdServer& server, qsizetype nMark);
int ConnectionsSince(const CSshdServer& server, qsizetype nMark);
// The process's resident memory in KiB.
long ResidentKiB();

// A loopback port that takes connections and never says a word.
class CSilentListener {
public:
    CSilentListener();
    ~CSilentListener() { Close(); }
    CSilentListener(const CSilentListener&) = delete;
    CSilentListener& operator=(const CSilentListener&) = delete;
    int Port() const { return m_nPort; }
    void Close();

private:
    int m_fd = -1;
    int m_nPort = 0;
};
