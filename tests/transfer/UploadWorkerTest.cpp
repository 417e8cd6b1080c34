// The upload thread: a stop during every wait of an upload ends it within half a second, the
// cancelled line comes first, and the thread is joined, never left behind.
#include "transfer/UploadWorker.h"

#include "log/Format.h"
#include "res/Strings.h"
#include "support/FaultFtpServer.h"
#include "support/RecordingLogSink.h"
#include "support/TestFiles.h"
#include "support/UploadRun.h"
#include "transfer/CertificateQuestion.h"
#include "watch/FileUpdateCheck.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Each run starts one real upload against a test FTP server that fails in a chosen way, waits
// until the server has seen the command that leads into the wait, and then destroys the worker
// while measuring the time. The log sink records the worker's lines, and the question object
// refuses every trust request, so no run can depend on an answer. Another test makes and ends a
// worker that has nothing to do.
class CRefusingQuestion : public CCertificateQuestion {
public:
    bool AskTrust(const PeerCertificateFacts&) override { return false; }
    bool AskHostKeyTrust(const HostKeyFacts&) override { return false; }
};

} // namespace

class UploadWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void stopEndsEveryWait_data();
    void stopEndsEveryWait();
    void idleWorkerEndsAtOnce();
};

void UploadWorkerTest::stopEndsEveryWait_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QByteArray>("command"); // the upload waits once the server has this
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("passive");
    // 16 MiB, against 1000 or 5000 bytes elsewhere: a small file could fit whole into the socket
    // buffers, and the copy itself would then never wait.
    const int nLarge = 16 * 1024 * 1024;
    QTest::newRow("login") << "silent:PASS" << QByteArray("PASS") << 1000 << true;
    QTest::newRow("change of directory") << "silent:CWD" << QByteArray("CWD") << 1000 << true;
    QTest::newRow("reply to STOR") << "silent:STOR" << QByteArray("STOR") << 1000 << true;
    QTest::newRow("stalled copy") << "stall" << QByteArray("STOR") << nLarge << true;
    QTest::newRow("final reply") << "silent-final" << QByteArray("DATA") << 5000 << true;
    // The one row in active mode, where the server has to open the data connection; the upload
    // waits for a connection that doesn't come.
    QTest::newRow("connection back") << "no-connect-back" << QByteArray("STOR") << 1000 << false;
}

void UploadWorkerTest::stopEndsEveryWait() {
    QFETCH(QString, scenario);
    QFETCH(QByteArray, command);
    QFETCH(int, size);
    QFETCH(bool, passive);
    CFaultFtpServer server;
    QVERIFY2(server.Start(scenario), qPrintable(server.ErrorText()));
    QTemporaryDir localDir;
    const QString strLocal = localDir.filePath(QStringLiteral("data.bin"));
    QVERIFY(testfiles::WriteFile(strLocal, testfiles::RandomBytes(size, 3)));

    CRecordingLogSink sink;
    CRefusingQuestion question;
    // Held by pointer so that its end can be timed below. The sink and the question are declared
    // first and so outlive it, even when a failed check returns early.
    auto pWorker = std::make_unique<CUploadWorker>(sink, question);
    auto pChecker = std::make_shared<CFileUpdateCheck>();
    pChecker->SetFileName(strLocal.toStdString());
    pChecker->m_ftpInfo.strServerName = server.ServerName().toStdString();
    pChecker->m_ftpInfo.strUserName = "ferno";
    pChecker->m_ftpInfo.strPassword = "pw";
    pChecker->m_ftpInfo.strUploadPath = "/up/";
    pChecker->m_ftpInfo.bPassive = passive ? 1 : 0;
    pWorker->Attach(*pChecker);
    // A write time set by hand stands for a saved file, and TakeChange() has to report it before
    // the upload is started.
    pChecker->m_ftLastWrite = {1, 0};
    QVERIFY(pChecker->TakeChange());
    auto pCheckers = std::make_shared<CUploadWorker::Checkers>();
    pCheckers->push_back(pChecker);
    QVERIFY(pWorker->StartUploads(pCheckers, [] {}));
    // Without this the stop could come before the upload has reached the wait the row is about,
    // and the row would pass without testing it.
    QVERIFY2(!server.WaitForCommand(command).isEmpty(), qPrintable(scenario));

    // The window's close: the worker's end stops the upload and joins its thread.
    QElapsedTimer sinceStop;
    sinceStop.start();
    pWorker.reset();
    // Taken right after the reset, so the checks that follow don't count towards the limit.
    const qint64 nMs = sinceStop.elapsed();
    QVERIFY2(nMs <= 500, qPrintable(QString::number(nMs) + " ms"));
    const std::string strCancelled = FormatText(res::kUploadCancelled, "data.bin");
    QVERIFY2(!sink.m_lines.empty(), "no line");
    // The cancelled line may be followed by one more line at most: "cancelled, X" passes and
    // "cancelled, X, Y" fails. The size is checked first because 1 - 2 would wrap around in the
    // unsigned index.
    const bool bCancelledLast =
        sink.m_lines.back() == strCancelled ||
        (sink.m_lines.size() >= 2 && sink.m_lines[sink.m_lines.size() - 2] == strCancelled);
    QVERIFY2(bCancelledLast, Lines(sink.m_lines).constData());
}

void UploadWorkerTest::idleWorkerEndsAtOnce() {
    CRecordingLogSink sink;
    CRefusingQuestion question;
    QElapsedTimer timer;
    // Started before the worker is made, so the limit covers its construction as well as its end.
    timer.start();
    {
        // Made and ended at once, with nothing to do.
        CUploadWorker worker(sink, question);
    }
    QVERIFY(timer.elapsed() < 100);
    // A worker without an upload has nothing to cancel, so its end must not log a cancelled line
    // or anything else.
    QVERIFY(sink.m_lines.empty());
}

QTEST_GUILESS_MAIN(UploadWorkerTest)
#include "UploadWorkerTest.moc"
