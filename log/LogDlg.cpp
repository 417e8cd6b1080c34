// The activity log popup in the lower right corner of the work area.
#include "log/LogDlg.h"

#include "log/LogText.h"
#include "platform/DesktopNotification.h"
#include "platform/Screen.h"
#include "platform/WindowX11.h"
#include "res/Strings.h"
#include "ui_LogDlg.h"
#include "widgets/AccessibleWidgets.h"
#include "widgets/ScreenReaderNotice.h"
#include "widgets/TimerHold.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionFrame>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QWindow>

#include <ctime>
#include <utility>

namespace {

// A window that is shown for the first time is mapped by the window system later; until it is
// exposed, painting it draws nothing on screen.
constexpr int kExposeWaitMs = 1000;
constexpr int kPlaceCheckTicks = 10;

} // namespace

CLogDlg::CLogDlg(QWidget* pParent)
    // Unmanaged on X11 and XWayland, as notifications are: no window manager moves it, stacks it
    // below others, puts it in a task bar or gives it the keyboard.
    : QDialog(pParent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
      ui(std::make_unique<Ui::CLogDlg>()) {
    InstallAccessibleWidgets();
    ui->setupUi(this);
    m_pNotice = new CScreenReaderNotice(this);
    setAttribute(Qt::WA_ShowWithoutActivating);
    ui->logText->setLineWrapMode(QTextEdit::WidgetWidth);
    ui->logText->document()->setDocumentMargin(1);
    ui->logText->viewport()->setAutoFillBackground(false);
    m_nShowTicks = 0;
    PlaceAtWorkAreaCorner();
    // A panel that starts, ends or moves while the popup shows would otherwise be covered, its
    // tray icon with it.
    if (QScreen* pScreen = QGuiApplication::primaryScreen()) {
        connect(pScreen, &QScreen::availableGeometryChanged, this, [this] {
            if (isVisible())
                PlaceAtWorkAreaCorner();
        });
    }
    m_tickTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] {
        if (!CTimerHold::IsHeld())
            OnTimer();
    });
    m_tickTimer.start(kTickMs);
}

CLogDlg::~CLogDlg() = default;

void CLogDlg::PlaceAtWorkAreaCorner() {
    const QRect rcWork = platform::GetPrimaryWorkArea();
    const QRect rcWindow = frameGeometry();
    const QPoint ptCorner(rcWork.x() + rcWork.width() - rcWindow.width(),
                          rcWork.y() + rcWork.height() - rcWindow.height());
    if (pos() != ptCorner)
        move(ptCorner);
}

void CLogDlg::AddLog(std::string strMessage) {
    AddLine(logtext::FormatTimeOfDay(std::time(nullptr)), strMessage);
    if (m_nBatches > 0) {
        m_bBatchHasLine = true;
        return;
    }
    ShowNewLine();
}

CLogDlg::CBatch::CBatch(CLogDlg& dlg) : m_dlg(dlg) {
    ++m_dlg.m_nBatches;
}

CLogDlg::CBatch::~CBatch() {
    if (--m_dlg.m_nBatches > 0 || !std::exchange(m_dlg.m_bBatchHasLine, false))
        return;
    m_dlg.ShowNewLine();
}

void CLogDlg::ShowNewLine() {
    ShowOnScreen();
    ShowText();
    // After the show: a screen reader hears a notice only in a window on screen.
    TellOutsideThePopup();
    // The thread may be busy right after this (a pass over many files, a question that waits
    // for its answer): the line must be on screen now.
    PaintNow();
}

void CLogDlg::OnTimer() {
    const CTick tick = Tick();
    // Shown on every tick while the count runs, so a popup that something else hid comes back.
    if (tick.bShow) {
        ShowOnScreen();
        // Docks read from their struts change no work area Qt knows of: looked at once a second.
        if (++m_nShownTicks % kPlaceCheckTicks == 0)
            PlaceAtWorkAreaCorner();
    }
    if (tick.bRepaint) {
        ShowText();
        PaintNow();
    }
    if (tick.bHide)
        HideFromScreen();
}

void CLogDlg::TellOutsideThePopup() {
    // The line as the popup shows it: its time and the message as filtered, up to its line end.
    const QString strLine = QString::fromStdString(m_strLog).section(QStringLiteral("\r\n"), 0, 0);
    // Told one way only: a screen reader reads the desktop's notifications as well.
    if (platform::CanPlaceWindowsAbove())
        m_pNotice->Tell(strLine);
    else
        m_notifier.Show(QString::fromUtf8(res::kAppName), strLine);
}

void CLogDlg::ShowText() {
    // The text keeps CRLF line ends; Qt would make two line breaks of each.
    QString strText = QString::fromStdString(m_strLog);
    strText.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).remove('\r');
    if (ui->logText->toPlainText() == strText)
        return;
    ui->logText->setPlainText(strText);
    // A long line wraps; its continuation is indented by the time's width, so that only a real
    // line begins at the left edge with a time, however a server's text falls at the wrap.
    const qreal dIndent = ui->logText->fontMetrics().horizontalAdvance(QStringLiteral("00:00:00 "));
    QTextBlockFormat format;
    format.setLeftMargin(dIndent);
    format.setTextIndent(-dIndent);
    QTextCursor cursor(ui->logText->document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(format);
}

void CLogDlg::ShowOnScreen() {
    // There the lines go out as notifications.
    if (!platform::CanPlaceWindowsAbove())
        return;
    if (isVisible()) {
        ShowAgainIfUnmapped();
        // Nothing keeps an unmanaged window above the windows mapped or raised after it.
        raise();
        return;
    }
    // Placed anew at each show: a panel that came, went or moved since is left clear.
    PlaceAtWorkAreaCorner();
    show();
    raise();
}

void CLogDlg::ShowAgainIfUnmapped() {
    if (isMinimized()) {
        showNormal();
        return;
    }
    // Qt's minimised state can lag behind the window manager's WM_STATE or miss it: a window the
    // X state calls iconic is asked back from there, not withdrawn and mapped as a new one.
    if (platform::IsIconicOnWindowSystem(this)) {
        platform::RequestNormalState(this);
        return;
    }
    if (platform::IsShownByWindowSystem(this)) {
        m_bSeenOnScreen = true;
        return;
    }
    // A window manager maps a new window a little after the request; only a window that has
    // been on screen since it was last shown has been taken away.
    if (!m_bSeenOnScreen)
        return;
    m_bSeenOnScreen = false;
    const QPoint ptPlace = pos();
    hide();
    move(ptPlace);
    show();
}

void CLogDlg::HideFromScreen() {
    m_bSeenOnScreen = false;
    hide();
}

void CLogDlg::PaintNow() {
    if (!isVisible())
        return;
    QWindow* pHandle = windowHandle();
    if (pHandle != nullptr && !pHandle->isExposed()) {
        // Only window-system events are wanted here: no input, and no timer tick may start work.
        CTimerHold hold;
        QElapsedTimer waited;
        waited.start();
        while (!pHandle->isExposed() && waited.elapsed() < kExposeWaitMs)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    repaint();
}

void CLogDlg::showEvent(QShowEvent* pEvent) {
    // Sent before the window is mapped, so the states go out with the map request.
    platform::SetSkipTaskbarState(this);
    QDialog::showEvent(pEvent);
}

void CLogDlg::paintEvent(QPaintEvent* pEvent) {
    QDialog::paintEvent(pEvent);
    // A frameless window draws its own raised double border.
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = 2;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Raised;
    option.frameShape = QFrame::WinPanel;
    style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, this);
}
