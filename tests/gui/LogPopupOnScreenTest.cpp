// On a real X display with a window manager: a logged line is on screen while the program's
// only thread is blocked right after logging it, as it is during an upload.
#include "log/LogDlg.h"

#include "app/FernoApp.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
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

QTEST_MAIN(LogPopupOnScreenTest)
#include "LogPopupOnScreenTest.moc"
