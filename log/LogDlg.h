// The activity log popup: shows the log's lines for a while after each new one.
#pragma once

#include "log/LogModel.h"
#include "log/LogSink.h"
#include "platform/DesktopNotification.h"

#include <QDialog>
#include <QTimer>

#include <memory>
#include <string>

namespace Ui {
class CLogDlg;
}
class CScreenReaderNotice;

// A window at the lower right corner of the work area, above other windows; it never takes the
// keyboard and has no task-bar button. Made hidden; it shows itself when a line comes. On native
// Wayland, where no window can be placed and kept above, each line is a desktop notification.
class CLogDlg : public QDialog, public CLogSink, public CLogModel {
    Q_OBJECT

public:
    static constexpr int kTickMs = 100;

    explicit CLogDlg(QWidget* pParent = nullptr);
    ~CLogDlg() override;

    // Puts the line in front, shows the popup and paints it before returning; inside a batch,
    // only puts the line in front.
    void AddLog(std::string strMessage) override;
    // Lines logged while one lives are kept, each in its place, and shown together at its end:
    // the popup is told, shown and painted once for them all. Starting to watch 10,000 files
    // logs 10,000 lines, and a paint each was 17 s of text layout for a text cut to 1024 bytes.
    class CBatch {
    public:
        explicit CBatch(CLogDlg& dlg);
        ~CBatch();
        CBatch(const CBatch&) = delete;
        CBatch& operator=(const CBatch&) = delete;

    private:
        CLogDlg& m_dlg;
    };
    // One tick of the popup's count; the timer calls it every 100 ms.
    void OnTimer();

    // The popup's 100 ms timer, running from construction.
    QTimer m_tickTimer;

protected:
    void showEvent(QShowEvent* pEvent) override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    void PlaceAtWorkAreaCorner();
    // Shows, tells and paints the newest line.
    void ShowNewLine();
    // Screen readers get the new line from the popup; where it cannot be kept above, the
    // desktop's notifications get it instead, and screen readers read it there.
    void TellOutsideThePopup();
    void ShowText();
    // Shows the popup without activating it, and maps it again when the window system does not
    // show it although Qt counts it as visible (unmapped or iconified by the window manager).
    void ShowOnScreen();
    void ShowAgainIfUnmapped();
    void HideFromScreen();
    // Paints the popup before returning, waiting first for the window system to map it.
    void PaintNow();

    std::unique_ptr<Ui::CLogDlg> ui;
    // The window system has been seen showing the popup since it was last shown.
    bool m_bSeenOnScreen = false;
    int m_nShownTicks = 0;
    int m_nBatches = 0;           // batches alive
    bool m_bBatchHasLine = false; // a line came during them
    platform::CDesktopNotifier m_notifier;
    CScreenReaderNotice* m_pNotice = nullptr; // a child of the popup
};
