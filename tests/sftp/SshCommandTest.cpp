// ssh's command line: the host, the port and the user go where ssh cannot read them as options,
// the program's fixed options come first, and a part that could be an option is refused.
#include "sftp/SshCommand.h"

#include <QtTest>

#include <algorithm>

// Checks the argument list that BuildSshCommand makes, without starting ssh. Both tests begin with
// the fixed paths of Setup(): one takes a finished list apart by position, the other tries a table
// of hosts, users and known-hosts paths that must be accepted or refused. Qt Test runs unsafeParts
// once for each row of unsafeParts_data, so the column names and the QFETCH names have to agree.
class SshCommandTest : public QObject {
    Q_OBJECT

private slots:
    void targetAfterTheOptions();
    void unsafeParts_data();
    void unsafeParts();
};

namespace {

// Both homes are the same path here, so these tests cannot tell which of the two an argument was
// built from.
SshSetup Setup() {
    SshSetup setup;
    setup.strOwnKnownHosts = "/data/ferno/ssh_known_hosts";
    setup.strHome = "/home/u";
    setup.strDatabaseHome = "/home/u";
    setup.strAskpass = "/usr/libexec/ferno/ferno-askpass";
    setup.strPromptSocket = "/run/user/1/ferno-prompt-x/socket";
    return setup;
}

} // namespace

void SshCommandTest::targetAfterTheOptions() {
    // The host and port match those of the accepted target below, so the refusal can only come
    // from the user.
    QVERIFY(!BuildSshCommand({"example.org", 2222, "-web user"}, Setup()));
    const SshCommandResult command = BuildSshCommand({"example.org", 2222, "web"}, Setup());
    QVERIFY(command);
    const std::vector<std::string>& args = command.Value().arguments;
    const auto itDashes = std::find(args.begin(), args.end(), "--");
    QVERIFY(itDashes != args.end());
    // The distance counts "--" itself, then the host and "sftp", so nothing may follow these. The
    // -s just before "--" makes ssh take "sftp" as a subsystem's name, not as a command to run.
    QCOMPARE(std::distance(itDashes, args.end()), 3);
    QCOMPARE(*(itDashes + 1), std::string("example.org"));
    QCOMPARE(*(itDashes + 2), std::string("sftp"));
    QCOMPARE(*(itDashes - 1), std::string("-s"));
    const auto itPort = std::find(args.begin(), args.end(), "-p");
    QVERIFY(itPort != args.end() && *(itPort + 1) == "2222");
    const auto itUser = std::find(args.begin(), args.end(), "-l");
    QVERIFY(itUser != args.end() && *(itUser + 1) == "web");
    // The program's file first, so it is the one ssh adds a trusted key to.
    QVERIFY(
        std::find(args.begin(), args.end(),
                  "UserKnownHostsFile=\"/data/ferno/ssh_known_hosts\" \"/home/u/.ssh/known_hosts\" "
                  "\"/home/u/.ssh/known_hosts2\"") != args.end());
    QVERIFY(std::find(args.begin(), args.end(), "StrictHostKeyChecking=ask") != args.end());
    // Without a password, no prompt for one.
    QVERIFY(std::find(args.begin(), args.end(), "PasswordAuthentication=no") != args.end());
    // No port and no user: ~/.ssh/config's.
    const SshCommandResult alias = BuildSshCommand({"alias", 0, ""}, Setup());
    QVERIFY(alias);
    const std::vector<std::string>& aliasArgs = alias.Value().arguments;
    // Port 0 and an empty user stand for "not given". Had -p or -l been passed, ssh would prefer
    // them to the values in its configuration file.
    QVERIFY(std::find(aliasArgs.begin(), aliasArgs.end(), "-p") == aliasArgs.end());
    QVERIFY(std::find(aliasArgs.begin(), aliasArgs.end(), "-l") == aliasArgs.end());
}

void SshCommandTest::unsafeParts_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("ownFile");
    QTest::addColumn<bool>("built");
    QTest::newRow("plain") << "example.org"
                           << "web"
                           << "/d/k" << true;
    // Colons alone do not make a host unacceptable, and the address comes without brackets.
    QTest::newRow("IPv6") << "::1"
                          << "web"
                          << "/d/k" << true;
    QTest::newRow("host as an option") << "-oProxyCommand=sh"
                                       << "web"
                                       << "/d/k" << false;
    QTest::newRow("host with a user part") << "root@example.org"
                                           << "web"
                                           << "/d/k" << false;
    QTest::newRow("host with a blank") << "example.org -v"
                                       << "web"
                                       << "/d/k" << false;
    QTest::newRow("host with a token") << "ex%hample"
                                       << "web"
                                       << "/d/k" << false;
    // In ssh's configuration syntax a newline ends one setting, and the text after it would be
    // read as a new "Host" section.
    QTest::newRow("user with a newline") << "example.org"
                                         << "web\nHost *"
                                         << "/d/k" << false;
    // The path is put between double quotes in UserKnownHostsFile, so a quote inside it would end
    // the path early.
    QTest::newRow("file with a quote") << "example.org"
                                       << "web"
                                       << "/d/\"k" << false;
    // ssh itself expands ${HOME} in this option, so the file used would not be the one named.
    QTest::newRow("file with a variable") << "example.org"
                                          << "web"
                                          << "/d/${HOME}" << false;
    // A percent sign is refused in a host but accepted in a path, where it can be escaped.
    QTest::newRow("file with a percent") << "example.org"
                                         << "web"
                                         << "/d/100%" << true;
}

void SshCommandTest::unsafeParts() {
    QFETCH(QString, host);
    QFETCH(QString, user);
    QFETCH(QString, ownFile);
    QFETCH(bool, built);
    SshSetup setup = Setup();
    setup.strOwnKnownHosts = ownFile.toStdString();
    const SshCommandResult command =
        BuildSshCommand({host.toStdString(), 22, user.toStdString()}, setup);
    // Success has to match the row exactly, and a refusal must also carry a text that says why.
    QCOMPARE(command.IsOk(), built);
    if (!command)
        QVERIFY(!command.Failure().empty());
    if (ownFile.contains('%'))
        QVERIFY(command && std::any_of(command.Value().arguments.begin(),
                                       command.Value().arguments.end(), [](const std::string& str) {
                                           // ssh reads "%%" as one percent sign, so "/d/100%" has
                                           // to appear as "/d/100%%" in the arguments.
                                           return str.find("100%%") != std::string::npos;
                                       }));
}

QTEST_GUILESS_MAIN(SshCommandTest)
#include "SshCommandTest.moc"
