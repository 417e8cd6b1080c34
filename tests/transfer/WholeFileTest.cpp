// The whole-file policy's failure texts: a server's long reply gives way inside them, so that the
// log line still says what happened, the sizes and that the copy in place stays.
#include "transfer/WholeFile.h"
#include "log/Format.h"
#include "res/Strings.h"
#include "watch/FileUpdateCheck.h"

#include <QString>
#include <QtTest>

#include <functional>
#include <string>

namespace {

using FailureFromReply = std::function<UploadFailure(const std::string& strReply)>;

const std::string kPath = "/htdocs/index.html";

// The policy's words of each failure around a reply: the template with the reply marked.
std::string NoRoomWords(const std::string& strReply) {
    return FormatText(res::kNoRoomForTemporary, strReply.c_str(), 300000LL, "800000");
}
std::string RenameRefusedWords(const std::string& strReply) {
    return FormatText(res::kRenameRefusedBy, kPath.c_str(), strReply.c_str());
}

} // namespace

Q_DECLARE_METATYPE(FailureFromReply)
Q_DECLARE_METATYPE(std::function<std::string(const std::string&)>)

class WholeFileTest : public QObject {
    Q_OBJECT

private slots:
    void longReplyGivesWay_data();
    void longReplyGivesWay();
};

void WholeFileTest::longReplyGivesWay_data() {
    using Wording = std::function<std::string(const std::string&)>;
    QTest::addColumn<FailureFromReply>("make");
    QTest::addColumn<Wording>("words");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("cut");
    const FailureFromReply noRoom = [](const std::string& strReply) {
        return NoRoomFailure(UploadStep::Copy, strReply, 300000, 800000);
    };
    const FailureFromReply refused = [](const std::string& strReply) {
        return RenameRefusedFailure(kPath, strReply);
    };
    const QByteArray shortReply = "452 Transfer aborted. No space left on device";
    // An SFTP cause names host, port, path and status in Japanese, three bytes a character.
    const QByteArray longReply =
        QStringLiteral("127.0.0.1 のポート 43129 で 書き込み \"/htdocs/.index.html.ferno-upload\" "
                       "に失敗しました: サーバーが拒否しました (ディスクの空きがない、容量制限 "
                       "(クォータ) を超えた、同じ名前がすでにある、などの場合) (SFTP ステータス "
                       "4、サーバーのメッセージ: Out of disk space)")
            .toUtf8();
    const QByteArray multiLine = "451-" + QByteArray(700, 'x') + " 451 Transfer aborted.";
    QTest::newRow("no room, short reply") << noRoom << Wording(NoRoomWords) << shortReply << false;
    QTest::newRow("no room, long SFTP cause")
        << noRoom << Wording(NoRoomWords) << longReply << true;
    QTest::newRow("no room, long multi-line reply")
        << noRoom << Wording(NoRoomWords) << multiLine << true;
    QTest::newRow("rename refused, short reply")
        << refused << Wording(RenameRefusedWords) << QByteArray("550 Permission denied.") << false;
    QTest::newRow("rename refused, long SFTP cause")
        << refused << Wording(RenameRefusedWords) << longReply + longReply << true;
}

void WholeFileTest::longReplyGivesWay() {
    using Wording = std::function<std::string(const std::string&)>;
    QFETCH(FailureFromReply, make);
    QFETCH(Wording, words);
    QFETCH(QByteArray, reply);
    QFETCH(bool, cut);
    const std::string strText = make(reply.toStdString()).strText;
    // Whole in the log line, which cuts a failure's text at its own bound.
    QVERIFY2(strText.size() <= kMaxFailureTextBytes, strText.c_str());
    QVERIFY(kMaxFailureTextBytes <= CFileUpdateCheck::kMaxCauseBytes);
    // Valid UTF-8: the cut never splits a character.
    QCOMPARE(QString::fromUtf8(strText.data(), qsizetype(strText.size())).toStdString(), strText);
    // The policy's words before and after the reply are all there.
    const std::string strMarked = words("\x01");
    const std::string strBefore = strMarked.substr(0, strMarked.find('\x01'));
    const std::string strAfter = strMarked.substr(strMarked.find('\x01') + 1);
    QVERIFY2(strText.starts_with(strBefore) && strText.ends_with(strAfter), strText.c_str());
    const std::string strShown =
        strText.substr(strBefore.size(), strText.size() - strBefore.size() - strAfter.size());
    if (!cut) {
        QCOMPARE(strShown, reply.toStdString());
        return;
    }
    // The reply's beginning, as much as fits, marked as cut.
    QVERIFY2(strShown.ends_with("...") && strShown.size() > 3, strShown.c_str());
    QVERIFY2(reply.toStdString().starts_with(strShown.substr(0, strShown.size() - 3)),
             strShown.c_str());
    QVERIFY2(strText.size() + 3 > kMaxFailureTextBytes - 3, strText.c_str()); // no room wasted
}

QTEST_GUILESS_MAIN(WholeFileTest)
#include "WholeFileTest.moc"
