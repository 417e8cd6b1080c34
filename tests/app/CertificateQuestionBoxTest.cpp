// The certificate question: its text, its real box driven offscreen, and the question opened by a
// watch pass against a server with a self-signed certificate, during which no second pass starts,
// and which a stop or the window's end closes, its late answer counting for nothing.
#include "app/CertificateQuestionBox.h"
#include "app/FernoDlg.h"
#include "log/Format.h"
#include "log/LogDlg.h"
#include "res/Strings.h"
#include "transfer/PinnedKeys.h"

#include "GuiTestSupport.h"
#include "support/FtpTestServer.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"

#include <QAbstractButton>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using guitest::Control;

namespace {

PeerCertificateFacts SampleFacts() {
    PeerCertificateFacts facts;
    facts.strServer = "ftp.example.com:21";
    facts.strSubject = "CN=ftp.example.com, O=Example";
    facts.strIssuer = "CN=Example Private CA";
    facts.strNotBefore = "2026-01-01 00:00:00 UTC";
    facts.strNotAfter = "2027-01-01 00:00:00 UTC";
    facts.strFingerprint = "AB:CD:EF:01";
    facts.reasons = {res::kCertUnknownIssuer, FormatText(res::kCertWrongName, "ftp.example.com")};
    return facts;
}

// Lets events run until the condition holds, at most nTimeoutMs.
bool WaitUntil(const std::function<bool()>& condition, int nTimeoutMs) {
    QDeadlineTimer deadline(nTimeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// How the user ends the watch while the question is open.
enum class StopBy { StopButton, CloseWindow };
// How the question is put: the real modal box, or the tests' answerer in its place.
enum class BoxKind { Real, Answerer };

} // namespace

Q_DECLARE_METATYPE(StopBy)
Q_DECLARE_METATYPE(BoxKind)

class CertificateQuestionBoxTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void textShowsEveryFact();
    void answers_data();
    void answers();
    void realBox_data();
    void realBox();
    void hostKeyQuestion_data();
    void hostKeyQuestion();
    void passphraseBox_data();
    void passphraseBox();
    void questionDuringAPassStartsNoSecondPass();
    void stopDuringTheQuestion_data();
    void stopDuringTheQuestion();

private:
    // A loopback server that asks for TLS and shows a self-signed certificate.
    CFtpTestServer::Options SelfSignedServer() const;
    // The main window's fields as a user fills them to watch the site's index.html there.
    static void FillFields(CFernoDlg& dlg, const CFtpTestServer& server, const QTemporaryDir& site);

    CTestCertificates m_certs;
};

CFtpTestServer::Options CertificateQuestionBoxTest::SelfSignedServer() const {
    CFtpTestServer::Options options;
    options.strTls = QStringLiteral("explicit");
    options.pCertificates = &m_certs;
    options.strCertificate = QStringLiteral("self-signed");
    return options;
}

void CertificateQuestionBoxTest::FillFields(CFernoDlg& dlg, const CFtpTestServer& server,
                                            const QTemporaryDir& site) {
    dlg.m_strLocalPath = (site.path() + "/").toStdString();
    dlg.m_strSelectedFiles = "index.html||";
    dlg.SetFilesToListCtrl();
    dlg.UpdateData(false);
    Control<QLineEdit>(dlg, 1006)->setText(server.ServerField());
    Control<QLineEdit>(dlg, 1008)->setText(server.UserName());
    Control<QLineEdit>(dlg, 1009)->setText(server.Password());
    Control<QLineEdit>(dlg, 1010)->setText(QStringLiteral("/upload/"));
}

void CertificateQuestionBoxTest::initTestCase() {
    InitWidgetsApplication();
    QVERIFY2(m_certs.Make(), qPrintable(m_certs.ErrorText()));
}

void CertificateQuestionBoxTest::cleanup() {
    platform::SetMessageBoxAnswerer({});
}

void CertificateQuestionBoxTest::textShowsEveryFact() {
    const PeerCertificateFacts facts = SampleFacts();
    const QString strText = QString::fromStdString(CCertificateQuestionBox::QuestionText(facts));
    for (const std::string& strFact :
         {facts.strServer, facts.strSubject, facts.strIssuer, facts.strNotBefore, facts.strNotAfter,
          facts.strFingerprint, facts.reasons[0], facts.reasons[1]})
        QVERIFY2(strText.contains(QString::fromStdString(strFact)), strFact.c_str());
    QVERIFY(strText.contains(QStringLiteral("「はい」")));
    QVERIFY(strText.contains(QStringLiteral("「いいえ」")));
}

void CertificateQuestionBoxTest::answers_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("Yes") << platform::IDYES << true;
    QTest::newRow("No") << platform::IDNO << false;
    // An answerer written for OK boxes says OK to everything: that is no Yes.
    QTest::newRow("OK") << platform::IDOK << false;
}

void CertificateQuestionBoxTest::answers() {
    QFETCH(int, answer);
    QFETCH(bool, trusted);
    std::vector<std::pair<std::string, unsigned>> asked;
    platform::SetMessageBoxAnswerer([&](const std::string& strText, unsigned nType) {
        asked.emplace_back(strText, nType);
        return answer;
    });
    CCertificateQuestionBox question;
    QCOMPARE(question.AskTrust(SampleFacts()), trusted);
    QCOMPARE(asked.size(), std::size_t{1});
    QCOMPARE(asked[0].first, CCertificateQuestionBox::QuestionText(SampleFacts()));
    QCOMPARE(asked[0].second, platform::MB_YESNO | platform::MB_ICONWARNING);
}

void CertificateQuestionBoxTest::realBox_data() {
    QTest::addColumn<QString>("action"); // a button's text, or a key
    QTest::addColumn<bool>("trusted");
    QTest::newRow("Yes clicked") << "Yes" << true;
    QTest::newRow("No clicked") << "No" << false;
    QTest::newRow("Escape") << "Escape" << false;
    QTest::newRow("Enter takes the default, No") << "Enter" << false;
}

void CertificateQuestionBoxTest::realBox() {
    QFETCH(QString, action);
    QFETCH(bool, trusted);
    QString strShown;
    bool bOnTop = false;
    // Polls for the box, bounded; the box is closed by the action or, failing that, below.
    std::function<void(int)> Poll = [&](int nTriesLeft) {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (pBox == nullptr || !pBox->isVisible()) {
            if (nTriesLeft > 0)
                QTimer::singleShot(10, [&, nTriesLeft] { Poll(nTriesLeft - 1); });
            return;
        }
        strShown = pBox->text();
        bOnTop = pBox->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        if (action == "Escape" || action == "Enter") {
            QTest::keyClick(pBox, action == "Escape" ? Qt::Key_Escape : Qt::Key_Return);
        } else {
            QAbstractButton* pButton =
                pBox->button(action == "Yes" ? QMessageBox::Yes : QMessageBox::No);
            if (pButton != nullptr)
                pButton->click();
        }
        QTimer::singleShot(0, [pBox = QPointer<QMessageBox>(pBox)] {
            if (!pBox.isNull() && pBox->isVisible())
                pBox->done(QMessageBox::No);
        });
    };
    QTimer::singleShot(0, [&] { Poll(1000); });
    CCertificateQuestionBox question;
    QCOMPARE(question.AskTrust(SampleFacts()), trusted);
    QCOMPARE(strShown.toStdString(), CCertificateQuestionBox::QuestionText(SampleFacts()));
    QVERIFY(bOnTop);
}

void CertificateQuestionBoxTest::passphraseBox_data() {
    QTest::addColumn<QString>("action"); // "OK", "Cancel" or "Withdraw"
    QTest::addColumn<bool>("given");
    QTest::newRow("typed, Enter") << "OK" << true;
    QTest::newRow("Cancel") << "Cancel" << false;
    QTest::newRow("withdrawn by a stop") << "Withdraw" << false;
}

void CertificateQuestionBoxTest::passphraseBox() {
    // The key file's passphrase in a password-style input, on top; the typed text is the answer,
    // Cancel or a stop gives none.
    QFETCH(QString, action);
    QFETCH(bool, given);
    const std::string strKeyFile = "/home/user/.ssh/id_ed25519";
    const QString strTyped = QStringLiteral("pass Phrase1!");
    CCertificateQuestionBox question;
    QString strShown;
    bool bOnTop = false;
    bool bHidden = false;
    std::function<void(int)> Poll = [&](int nTriesLeft) {
        auto* pBox = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (pBox == nullptr || !pBox->isVisible()) {
            if (nTriesLeft > 0)
                QTimer::singleShot(10, [&, nTriesLeft] { Poll(nTriesLeft - 1); });
            return;
        }
        QCOMPARE(pBox->objectName(), QStringLiteral("passphraseBox"));
        strShown = pBox->labelText();
        bOnTop = pBox->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        auto* pEdit = pBox->findChild<QLineEdit*>();
        QVERIFY(pEdit != nullptr);
        bHidden = pEdit->echoMode() == QLineEdit::Password;
        QTest::keyClicks(pEdit, strTyped);
        if (action == "OK")
            QTest::keyClick(pEdit, Qt::Key_Return);
        else if (action == "Cancel")
            QTest::keyClick(pEdit, Qt::Key_Escape);
        else
            question.Withdraw();
        QTimer::singleShot(0, [pBox = QPointer<QInputDialog>(pBox)] {
            if (!pBox.isNull() && pBox->isVisible())
                pBox->reject();
        });
    };
    QTimer::singleShot(0, [&] { Poll(1000); });
    std::string strPassphrase;
    QCOMPARE(question.AskPassphrase(strKeyFile, strPassphrase), given);
    QCOMPARE(strShown.toStdString(), CCertificateQuestionBox::PassphraseQuestionText(strKeyFile));
    QVERIFY(strShown.contains(QString::fromStdString(strKeyFile)));
    QVERIFY(bOnTop);
    QVERIFY(bHidden);
    QCOMPARE(QString::fromStdString(strPassphrase), given ? strTyped : QString());
}

void CertificateQuestionBoxTest::hostKeyQuestion_data() {
    answers_data();
}

void CertificateQuestionBoxTest::hostKeyQuestion() {
    QFETCH(int, answer);
    QFETCH(bool, trusted);
    const HostKeyFacts facts{"[2001:db8::1]:2222", "ssh-ed25519",
                             "SHA256:8wdQSrbiJj59ymvyGFEdyNiMFMbkjPqRx2lZfGdU0L8"};
    std::vector<std::pair<std::string, unsigned>> asked;
    platform::SetMessageBoxAnswerer([&](const std::string& strText, unsigned nType) {
        asked.emplace_back(strText, nType);
        return answer;
    });
    CCertificateQuestionBox question;
    QCOMPARE(question.AskHostKeyTrust(facts), trusted);
    QCOMPARE(asked.size(), std::size_t{1});
    QCOMPARE(asked[0].second, platform::MB_YESNO | platform::MB_ICONWARNING);
    const QString strText = QString::fromStdString(asked[0].first);
    for (const std::string& strFact : {facts.strServer, facts.strKeyType, facts.strFingerprint})
        QVERIFY2(strText.contains(QString::fromStdString(strFact)), strFact.c_str());
    QVERIFY(strText.contains(QStringLiteral("「はい」")));
    QVERIFY(strText.contains(QStringLiteral("「いいえ」")));
}

void CertificateQuestionBoxTest::questionDuringAPassStartsNoSecondPass() {
    CFtpTestServer server(SelfSignedServer());
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QString strPage = site.filePath(QStringLiteral("index.html"));
    QVERIFY(testfiles::WriteFile(strPage, "old"));

    CFernoDlg dlg;
    FillFields(dlg, server, site);

    int nQuestions = 0;
    bool bNested = false;
    bool bInQuestion = false;
    bool bLogCounted = false;
    platform::SetMessageBoxAnswerer([&](const std::string&, unsigned nType) {
        if ((nType & platform::MB_YESNO) == 0)
            return platform::IDOK;
        bNested = bNested || bInQuestion;
        bInQuestion = true;
        if (++nQuestions == 1) {
            // A save while the question is open sets the directory's signal. The log popup's
            // timer goes on counting down its visible time meanwhile; five of its ticks are two
            // periods of the watch timer, whose tick would ask again from in here if it started
            // a pass.
            testfiles::WriteFile(strPage, "saved during the question");
            testfiles::ShiftWriteTime(strPage, 10);
            const int nShowTicksBefore = dlg.m_pLogDlg->m_nShowTicks;
            bLogCounted = WaitUntil(
                [&] { return dlg.m_pLogDlg->m_nShowTicks <= nShowTicksBefore - 5; }, 10000);
        }
        bInQuestion = false;
        return platform::IDNO;
    });

    Control<QPushButton>(dlg, 1003)->click();
    QVERIFY(testfiles::WriteFile(strPage, "new"));
    QVERIFY(testfiles::ShiftWriteTime(strPage, 5));
    // The first pass asks and is refused; the save made meanwhile is seen by the pass after it.
    QTRY_COMPARE_WITH_TIMEOUT(nQuestions, 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!bInQuestion, 20000);
    QVERIFY(bLogCounted);
    QVERIFY(!bNested);
    QCOMPARE(nQuestions, 2);
    // The newest line is the second refusal's cause (the log keeps its first 1024 bytes only).
    const std::string strRefused = FormatText(res::kCertificateRefused, "", "");
    const std::string& strLog = dlg.m_pLogDlg->m_strLog;
    // The lines come from the upload thread, a moment after the answer.
    QTRY_VERIFY2_WITH_TIMEOUT(strLog.find(std::string(res::kOpConnect) + " で、エラー「" +
                                          strRefused.substr(0, strRefused.find(' '))) <
                                  strLog.find("\r\n"),
                              strLog.c_str(), 20000);
    // Nothing logged in or stored: both answers were No.
    const QByteArrayList commands = server.TakeCommands();
    QVERIFY2(!commands.contains("USER ferno"), commands.join('\n'));
    QVERIFY(server.StoredFile("/upload/index.html").isNull());
    Control<QPushButton>(dlg, 1003)->click();
}

void CertificateQuestionBoxTest::stopDuringTheQuestion_data() {
    QTest::addColumn<StopBy>("stop");
    QTest::addColumn<BoxKind>("box");
    QTest::newRow("stop button, real box") << StopBy::StopButton << BoxKind::Real;
    QTest::newRow("window closed, real box") << StopBy::CloseWindow << BoxKind::Real;
    QTest::newRow("stop button, answered Yes after it") << StopBy::StopButton << BoxKind::Answerer;
    QTest::newRow("window closed, answered Yes after it")
        << StopBy::CloseWindow << BoxKind::Answerer;
}

void CertificateQuestionBoxTest::stopDuringTheQuestion() {
    QFETCH(StopBy, stop);
    QFETCH(BoxKind, box);
    QFile::remove(QString::fromStdString(CPinnedKeys::DefaultPath()));
    CFtpTestServer server(SelfSignedServer());
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QString strPage = site.filePath(QStringLiteral("index.html"));
    QVERIFY(testfiles::WriteFile(strPage, "old"));

    auto pDlg = std::make_unique<CFernoDlg>();
    CFernoDlg& dlg = *pDlg;
    FillFields(dlg, server, site);
    dlg.show();

    // The stop, as the user gives it with the question open; its time and the log then.
    qint64 nStopMs = -1;
    std::string strLogAtStop;
    const auto Stop = [&] {
        QElapsedTimer took;
        took.start();
        if (stop == StopBy::StopButton)
            Control<QPushButton>(dlg, 1003)->click();
        else
            dlg.close();
        nStopMs = took.elapsed();
        if (dlg.m_pLogDlg)
            strLogAtStop = dlg.m_pLogDlg->m_strLog;
    };
    int nQuestions = 0;
    bool bBoxChecked = false;
    bool bBoxClosedByStop = false;
    std::function<void(int)> Poll;
    QObject timers; // the polls and checks end with the row, whatever its end

    if (box == BoxKind::Answerer) {
        platform::SetMessageBoxAnswerer([&](const std::string&, unsigned nType) {
            if ((nType & platform::MB_YESNO) == 0)
                return platform::IDOK;
            ++nQuestions;
            Stop();
            // The user answers Yes once the watch is stopped: too late to count.
            return platform::IDYES;
        });
    } else {
        // Polls for the real box; the stop comes while it is up. A box the stop left open is
        // answered Yes here, as a user would who still saw it, so that no test hangs.
        Poll = [&](int nTriesLeft) {
            auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (pBox == nullptr || !pBox->isVisible()) {
                if (nTriesLeft > 0)
                    QTimer::singleShot(20, &timers, [&, nTriesLeft] { Poll(nTriesLeft - 1); });
                return;
            }
            ++nQuestions;
            const QPointer<QMessageBox> pShown(pBox);
            Stop();
            QTimer::singleShot(500, &timers, [&, pShown] {
                bBoxChecked = true;
                bBoxClosedByStop = pShown.isNull() || !pShown->isVisible();
                if (!bBoxClosedByStop)
                    pShown->button(QMessageBox::Yes)->click();
            });
        };
        QTimer::singleShot(0, &timers, [&] { Poll(1000); });
    }

    Control<QPushButton>(dlg, 1003)->click();
    QVERIFY(testfiles::WriteFile(strPage, "new"));
    QVERIFY(testfiles::ShiftWriteTime(strPage, 5));
    QTRY_VERIFY_WITH_TIMEOUT(nStopMs >= 0, 20000);
    if (box == BoxKind::Real) {
        QTRY_VERIFY_WITH_TIMEOUT(bBoxChecked, 5000); // 500 ms after the stop
        QVERIFY2(bBoxClosedByStop, "the question stayed open after the stop");
    }
    // Bounded: the stop ends the upload's wait for the answer at once and joins its thread.
    qInfo("the stop took %lld ms", nStopMs);
    QVERIFY2(nStopMs <= 500, qPrintable(QString::number(nStopMs) + " ms"));
    QCOMPARE(nQuestions, 1);
    if (stop == StopBy::StopButton) {
        // The abandoned upload's line, then the stop line, and nothing after.
        const std::string strCancelled = FormatText(res::kUploadCancelled, "index.html");
        const std::size_t nStopped = strLogAtStop.find(res::kWatchStopped);
        const std::size_t nCancelled = strLogAtStop.find(strCancelled);
        QVERIFY2(nStopped != std::string::npos && nCancelled != std::string::npos &&
                     nStopped < nCancelled, // the newest line comes first
                 strLogAtStop.c_str());
        QVERIFY2(strLogAtStop.find(res::kCertificateRefused) == std::string::npos,
                 strLogAtStop.c_str());
    }
    // Nothing more happens: no login, no store, no key trusted.
    QTest::qWait(300);
    const QByteArrayList commands = server.TakeCommands();
    QVERIFY2(!commands.contains("USER ferno"), commands.join('\n'));
    QVERIFY(server.StoredFile("/upload/index.html").isNull());
    QVERIFY(!QFile::exists(QString::fromStdString(CPinnedKeys::DefaultPath())) ||
            !testfiles::ReadFile(QString::fromStdString(CPinnedKeys::DefaultPath()))
                 .contains("127.0.0.1"));
    if (stop == StopBy::StopButton)
        QCOMPARE(dlg.m_pLogDlg->m_strLog, strLogAtStop);
    pDlg.reset();
}

QTEST_MAIN(CertificateQuestionBoxTest)
#include "CertificateQuestionBoxTest.moc"
