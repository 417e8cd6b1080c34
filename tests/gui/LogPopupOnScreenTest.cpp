// On a real X display with a window manager: a logged line is on screen while the program's
// only thread is blocked right after logging it, as it is during an upload.
#include "log/LogDlg.h"

#include "app/FernoApp.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QtTest>

namespace {

struct CPixelShares {
    double dLight = 0; // the popup's background
    double dDark = 0;  // text, or a window that was never painted
};

CPixelShares SharesIn(const QImage& image, const QRect& rect) {
    CPixelShares shares;
    int nPixels = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const int nGray = qGray(image.pixel(x, y));
            shares.dLight += nGray > 180 ? 1 : 0;
            shares.dDark += nGray < 90 ? 1 : 0;
            ++nPixels;
        }
    }
    shares.dLight /= nPixels;
    shares.dDark /= nPixels;
    return shares;
}

// Grabs the screen from another process while this thread waits for it: nothing of ours runs
// until the grab is written, half a second after the block began.
QImage GrabWhileBlocked(const QString& strFile) {
    QProcess::execute("sh", {"-c", "sleep 0.5; import -window root \"$0\"", strFile});
    return QImage(strFile);
}

} // namespace

class LogPopupOnScreenTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { InitWidgetsApplication(); }
    void lineVisibleDuringBlock();
    void wrappedLineIsNoNewLine();
};

void LogPopupOnScreenTest::lineVisibleDuringBlock() {
    QTemporaryDir dir;
    CLogDlg dlg;
    const QRect popup = dlg.frameGeometry().adjusted(4, 4, -4, -4);

    const QImage before = GrabWhileBlocked(dir.filePath("before.png"));
    QVERIFY(!before.isNull());
    QVERIFY2(SharesIn(before, popup).dLight < 0.05, "the popup shows before any line");

    dlg.AddLog(
        "転送中 ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 の変更を検出しました。アップロードします...");
    dlg.AddLog("WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
    const QImage during = GrabWhileBlocked(dir.filePath("during.png"));
    QVERIFY(!during.isNull());
    const CPixelShares shares = SharesIn(during, popup);
    qInfo("popup pixels: %.1f%% light, %.1f%% dark", shares.dLight * 100, shares.dDark * 100);
    QVERIFY2(shares.dLight > 0.5, "the popup is not on screen, or not painted");
    QVERIFY2(shares.dDark > 0.01, "the popup shows no text");
}

void LogPopupOnScreenTest::wrappedLineIsNoNewLine() {
    // A server pads its text so that a forged time and success fall at the start of the popup's
    // second visual line: only the real line may begin at the left edge.
    QTemporaryDir dir;
    CLogDlg dlg;
    dlg.m_tickTimer.stop();
    auto* pText = dlg.findChild<QTextEdit*>(QStringLiteral("logText"));
    QVERIFY(pText != nullptr);
    const QFontMetrics metrics(pText->font());
    const int nWidth = pText->viewport()->width();
    std::string strPadding;
    while (metrics.horizontalAdvance(QString::fromStdString("00:00:00 " + strPadding + "x")) <
           nWidth)
        strPadding += "x";
    dlg.AddLog(strPadding + " 12:00:01 index.html のアップロードは完了しました。");
    const QTextBlock block = pText->document()->firstBlock();
    QVERIFY(block.layout() != nullptr);
    QVERIFY2(block.layout()->lineCount() >= 2, "the padded line does not wrap");
    const QTextLine first = block.layout()->lineAt(0);
    const QTextLine second = block.layout()->lineAt(1);
    const qreal dTimeWidth = metrics.horizontalAdvance(QStringLiteral("00:00:00 "));
    QVERIFY2(second.x() - first.x() >= dTimeWidth - 1,
             qPrintable(QString::asprintf("first line at %.1f, continuation at %.1f", first.x(),
                                          second.x())));

    // As the user sees it: nothing is drawn left of the indent on the continuation line.
    const QImage screen = GrabWhileBlocked(dir.filePath("wrapped.png"));
    QVERIFY(!screen.isNull());
    const QPoint ptOrigin = pText->viewport()->mapToGlobal(QPoint(0, 0));
    const QRectF rcBlock = pText->document()->documentLayout()->blockBoundingRect(block);
    const int nTop = ptOrigin.y() + qRound(rcBlock.top() + second.y()) + 2;
    const QRect rcLeftOfIndent(ptOrigin.x() + 1, nTop, qRound(dTimeWidth) - 3,
                               qRound(second.height()) - 4);
    QCOMPARE(SharesIn(screen, rcLeftOfIndent).dDark, 0.0);
    const QRect rcFirstTime(ptOrigin.x() + 1, ptOrigin.y() + qRound(rcBlock.top() + first.y()) + 2,
                            qRound(dTimeWidth) - 3, qRound(first.height()) - 4);
    QVERIFY2(SharesIn(screen, rcFirstTime).dDark > 0.01, "the first line's time is not drawn");
}

QTEST_MAIN(LogPopupOnScreenTest)
#include "LogPopupOnScreenTest.moc"
