// Reading what ssh says: its prompts as the askpass helper relays them (the host key's question
// with its host and fingerprint, a key file's passphrase by the file's path, a password), and the
// messages of a changed host key and a refused login on its standard error.
#include "sftp/SshDiagnostics.h"

#include <QtTest>

// Feeds fixed texts to the two readers of ssh's output; no ssh runs. ReadSshPrompt takes one whole
// prompt and returns its kind and the parts found in it, which the table checks row by row.
// CSshDiagnostics instead gathers facts over many lines, so its test feeds a whole failed
// connection in order, looks at the collected facts and then resets them.
class SshDiagnosticsTest : public QObject {
    Q_OBJECT

private slots:
    void prompts_data();
    void prompts();
    void changedKeyAndRefusedLogin();
};

void SshDiagnosticsTest::prompts_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<QString>("keyFile");
    // The kinds travel through the table as int, a type Qt Test can already store and print;
    // prompts() casts the result the same way.
    const int nHostKey = static_cast<int>(SshPrompt::Kind::HostKey);
    const int nPassphrase = static_cast<int>(SshPrompt::Kind::Passphrase);
    const int nPassword = static_cast<int>(SshPrompt::Kind::Password);
    const int nOther = static_cast<int>(SshPrompt::Kind::Other);
    // The host is the part before the bracketed address and keeps its own brackets and port. The
    // full stop that ends the sentence is not part of the fingerprint.
    QTest::newRow("host key") << "The authenticity of host '[127.0.0.1]:2222 ([127.0.0.1]:2222)' "
                                 "can't be established.\nED25519 key fingerprint is "
                                 "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s.\nAre you "
                                 "sure you want to continue connecting (yes/no/[fingerprint])? "
                              << nHostKey << "[127.0.0.1]:2222"
                              << "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"
                              << "";
    // The first sentence alone is enough for the kind and the host; the fingerprint then stays
    // empty.
    QTest::newRow("host key without a fingerprint")
        << "The authenticity of host 'jump.example' can't be established." << nHostKey
        << "jump.example"
        << ""
        << "";
    // Blanks do not end the path: everything between the quotes belongs to it.
    QTest::newRow("passphrase, a path with blanks")
        << "Enter passphrase for key '/home/u/my keys/id_ed25519': " << nPassphrase << ""
        << ""
        << "/home/u/my keys/id_ed25519";
    // The prompt names a user and a host, yet the host field stays empty for a password.
    QTest::newRow("password") << "fernosftp@127.0.0.1's password: " << nPassword << ""
                              << ""
                              << "";
    // An empty key name is no key to ask about.
    QTest::newRow("passphrase of no key") << "Enter passphrase for key '': " << nOther << ""
                                          << ""
                                          << "";
    QTest::newRow("something else") << "Confirm user presence for key ED25519-SK" << nOther << ""
                                    << ""
                                    << "";
}

void SshDiagnosticsTest::prompts() {
    QFETCH(QString, prompt);
    QFETCH(int, kind);
    QFETCH(QString, host);
    QFETCH(QString, fingerprint);
    QFETCH(QString, keyFile);
    const SshPrompt read = ReadSshPrompt(prompt.toStdString());
    QCOMPARE(static_cast<int>(read.nKind), kind);
    QCOMPARE(QString::fromStdString(read.strHost), host);
    QCOMPARE(QString::fromStdString(read.strFingerprint), fingerprint);
    QCOMPARE(QString::fromStdString(read.strKeyFile), keyFile);
}

void SshDiagnosticsTest::changedKeyAndRefusedLogin() {
    CSshDiagnostics diagnostics;
    // The lines come without line ends, except the last, whose carriage return tests the trimming.
    for (const char* pszLine :
         {"debug1: Connecting to 127.0.0.1 [127.0.0.1] port 2222.",
          "debug1: Server host key: ssh-ed25519 SHA256:new",
          "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@",
          "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @",
          "The fingerprint for the ED25519 key sent by the remote host is", "SHA256:new.",
          "Offending ED25519 key in /home/u/.ssh/known_hosts:3",
          "debug1: Authentications that can continue: publickey,password",
          "fernosftp@127.0.0.1: Permission denied (publickey).\r"})
        diagnostics.Feed(pszLine);
    const SshFacts& facts = diagnostics.Facts();
    QCOMPARE(facts.nPort, 2222);
    // Type and fingerprint stand together on the "Server host key" debug line; the later warning
    // repeats the fingerprint with a full stop, which must not show up here.
    QCOMPARE(facts.strKeyType, std::string("ssh-ed25519"));
    QCOMPARE(facts.strFingerprint, std::string("SHA256:new"));
    QVERIFY(facts.bKeyChanged);
    QCOMPARE(facts.strOffendingFile, std::string("/home/u/.ssh/known_hosts"));
    // "known_hosts:3" is split into the path and the line number 3.
    QCOMPARE(facts.nOffendingLine, 3);
    QVERIFY(facts.bLoginRefused);
    // The debug line before offered "publickey,password"; the list in the refusal, which comes
    // last, is the one that counts.
    QCOMPARE(facts.strMethods, std::string("publickey"));
    QCOMPARE(facts.strLastMessage,
             std::string("fernosftp@127.0.0.1: Permission denied (publickey)."));
    // After a reset the same object must report nothing of the earlier connection, neither the
    // changed key nor port 2222.
    diagnostics.Reset();
    QVERIFY(!diagnostics.Facts().bKeyChanged && diagnostics.Facts().nPort == 0);
}

QTEST_GUILESS_MAIN(SshDiagnosticsTest)
#include "SshDiagnosticsTest.moc"
