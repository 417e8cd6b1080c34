// A stop while the certificate question is open: the user stops watching or closes the window
// with the box still up. The stop ends in time, the box goes with it, the answer given after it
// counts for nothing, and nothing is logged in or stored.
#include "app/FernoDlg.h"
#include "log/Format.h"
#include "log/LogDlg.h"
#include "res/Strings.h"
#include "transfer/PinnedKeys.h"

#include "GuiTestSupport.h"
#include "support/FtpTestServer.h"
#include "support/TestCertificates.h"
#include "support/TestFiles.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using guitest::Control;

namespace {

// How the user ends the watch while the question is open.
enum class STOP { StopButton, CloseWindow };
// How the question is put: the real modal box, or the tests' answerer in its place.
enum class BOX { Real, Answerer };

} // namespace

Q_DECLARE_METATYPE(STOP)
Q_DECLARE_METATYPE(BOX)

class CertificateQuestionStopTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void stopDuringTheQuestion_data();
    void stopDuringTheQuestion();

private:
    CTestCertificates m_certs;
};

void CertificateQuestionStopTest::initTestCase() {
    InitWidgetsApplication();
    QVERIFY2(m_certs.Make(), qPrintable(m_certs.ErrorText()));
}

void CertificateQuestionStopTest::cleanup() {
    platform::SetMessageBoxAnswerer({});
}

void CertificateQuestionStopTest::stopDuringTheQuestion_data() {
    QTest::addColumn<STOP>("stop");
    QTest::addColumn<BOX>("box");
    QTest::newRow("stop button, real box") << STOP::StopButton << BOX::Real;
    QTest::newRow("window closed, real box") << STOP::CloseWindow << BOX::Real;
    QTest::newRow("stop button, answered Yes after it") << STOP::StopButton << BOX::Answerer;
    QTest::newRow("window closed, answered Yes after it") << STOP::CloseWindow << BOX::Answerer;
}

void CertificateQuestionStopTest::stopDuringTheQuestion() {
    QFETCH(STOP, stop);
    QFETCH(BOX, box);
    QFile::remove(QString::fromStdString(CPinnedKeys::DefaultPath()));
    CFtpTestServer::OPTIONS options;
    options.strTls = QStringLiteral("explicit");
    options.pCertificates = &m_certs;
    options.strCertificate = QStringLiteral("self-signed");
    CFtpTestServer server(options);
    QVERIFY2(server.Start(), qPrintable(server.ErrorText()));
    QTemporaryDir site;
    QVERIFY(site.isValid());
    const QString strPage = site.filePath(QStringLiteral("index.html"));
    QVERIFY(testfiles::WriteFile(strPage, "old"));

    auto pDlg = std::make_unique<CFernoDlg>();
    CFernoDlg& dlg = *pDlg;
    dlg.m_strLocalPath = (site.path() + "/").toStdString();
    dlg.m_strSelectedFiles = "index.html||";
    dlg.SetFilesToListCtrl();
    dlg.UpdateData(false);
    Control<QLineEdit>(dlg, 1006)->setText(server.ServerField());
    Control<QLineEdit>(dlg, 1008)->setText(server.UserName());
    Control<QLineEdit>(dlg, 1009)->setText(server.Password());
    Control<QLineEdit>(dlg, 1010)->setText(QStringLiteral("/upload/"));
    dlg.show();

    // The stop, as the user gives it with the question open; its time and the log then.
    qint64 nStopMs = -1;
    std::string strLogAtStop;
    const auto Stop = [&] {
        QElapsedTimer took;
        took.start();
        if (stop == STOP::StopButton)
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

    if (box == BOX::Answerer) {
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
    if (box == BOX::Real) {
        QTRY_VERIFY_WITH_TIMEOUT(bBoxChecked, 5000); // 500 ms after the stop
        QVERIFY2(bBoxClosedByStop, "the question stayed open after the stop");
    }
    // Bounded: the stop ends the upload's wait for the answer at once and joins its thread.
    qInfo("the stop took %lld ms", nStopMs);
    QVERIFY2(nStopMs <= 500, qPrintable(QString::number(nStopMs) + " ms"));
    QCOMPARE(nQuestions, 1);
    if (stop == STOP::StopButton) {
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
    if (stop == STOP::StopButton)
        QCOMPARE(dlg.m_pLogDlg->m_strLog, strLogAtStop);
    pDlg.reset();
}

QTEST_MAIN(CertificateQuestionStopTest)
#include "CertificateQuestionStopTest.moc"
