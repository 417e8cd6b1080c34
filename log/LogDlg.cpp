// The activity log popup in the lower right corner of the work area.
#include "log/LogDlg.h"

#include "log/LogText.h"
#include "platform/Screen.h"
#include "platform/WindowX11.h"
#include "ui_LogDlg.h"
#include "widgets/AccessibleWidgets.h"
#include "widgets/TimerHold.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QWindow>

#include <ctime>

namespace {

// A window that is shown for the first time is mapped by the window system later; until it is
// exposed, painting it draws nothing on screen.
constexpr int kExposeWaitMs = 1000;

} // namespace

CLogDlg::CLogDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus |
                           Qt::WindowStaysOnTopHint),
      ui(std::make_unique<Ui::CLogDlg>()) {
    InstallAccessibleWidgets();
    ui->setupUi(this);
    setAttribute(Qt::WA_ShowWithoutActivating);
    ui->logText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    ui->logText->document()->setDocumentMargin(1);
    ui->logText->viewport()->setAutoFillBackground(false);
    m_nShowTicks = 0;
    PlaceAtWorkAreaCorner();
    m_tickTimer.setTimerType(Qt::CoarseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] {
        if (!CTimerHold::IsHeld())
            OnTimer();
    });
    m_tickTimer.start(kTickMs);
}

CLogDlg::~CLogDlg() = default;

void CLogDlg::PlaceAtWorkAreaCorner() {
    // Placed once: a later change of the work area does not move the popup.
    const QRect rcWork = platform::GetPrimaryWorkArea();
    const QRect rcWindow = frameGeometry();
    move(rcWork.x() + rcWork.width() - rcWindow.width(),
         rcWork.y() + rcWork.height() - rcWindow.height());
}

void CLogDlg::AddLog(std::string strMessage) {
    AddLine(logtext::FormatTimeOfDay(std::time(nullptr)), strMessage);
    ShowOnScreen();
    ShowText();
    // The thread may be busy right after this (a pass over many files, a question that waits
    // for its answer): the line must be on screen now.
    PaintNow();
}

void CLogDlg::OnTimer() {
    const CTick tick = Tick();
    // Shown on every tick while the count runs, so a popup that something else hid comes back.
    if (tick.bShow)
        ShowOnScreen();
    if (tick.bRepaint) {
        ShowText();
        PaintNow();
    }
    if (tick.bHide)
        HideFromScreen();
}

void CLogDlg::ShowText() {
    // The text keeps CRLF line ends; Qt would make two line breaks of each.
    QString strText = QString::fromStdString(m_strLog);
    strText.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).remove('\r');
    if (ui->logText->toPlainText() != strText)
        ui->logText->setPlainText(strText);
}

void CLogDlg::ShowOnScreen() {
    if (isVisible()) {
        ShowAgainIfUnmapped();
        return;
    }
    if (m_ptPlace)
        move(*m_ptPlace);
    show();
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
    if (isVisible())
        m_ptPlace = pos();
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
