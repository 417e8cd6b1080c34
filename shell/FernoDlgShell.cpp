// The main window on the desktop: the tray icon while minimised, the window menu, the About box.
#include "shell/FernoDlgShell.h"

#include "log/LogDlg.h"
#include "platform/WindowX11.h"
#include "res/Strings.h"
#include "shell/AboutDlg.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QShortcut>
#include <QTimer>

namespace {

// How long a window brought back from the tray is held to its place.
constexpr int kComingBackMs = 2000;
// How often and how long the window's map is waited for before that hold begins.
constexpr int kMapPollMs = 50;
constexpr int kMapWaitMs = 30000;

// Brings back the dialogs that are running modally, minimised or not, above their owners.
void RestoreModalWindows() {
    for (QWidget* pWindow : QApplication::topLevelWidgets()) {
        if (!pWindow->isModal() || !pWindow->isVisible())
            continue;
        if (pWindow->isMinimized())
            pWindow->showNormal();
        pWindow->raise();
    }
    // The innermost run is the one that takes input.
    if (QWidget* pModal = QApplication::activeModalWidget()) {
        pModal->raise();
        pModal->activateWindow();
    }
}

} // namespace

CFernoDlgShell::CFernoDlgShell(QWidget* pParent) : CFernoDlg(pParent) {
    InitWindowMenu();
    InitTrayIcon();
}

CFernoDlgShell::~CFernoDlgShell() {
    ShutDown();
}

void CFernoDlgShell::ShutDown() {
    CFernoDlg::ShutDown();
    m_trayIcon.Delete();
}

void CFernoDlgShell::InitWindowMenu() {
    // Window managers here keep their own window menu to themselves, so the window carries one
    // of its own.
    m_windowMenu.setTitle(QString::fromUtf8(res::kWindowMenu));
    const auto addCommand = [this](const char* pszText, unsigned nCommand) {
        QAction* pAction = m_windowMenu.addAction(QString::fromUtf8(pszText));
        pAction->setData(nCommand);
        connect(pAction, &QAction::triggered, this, [this, nCommand] { OnSysCommand(nCommand); });
    };
    addCommand(res::kWindowMenuMinimize, SC_MINIMIZE);
    addCommand(res::kWindowMenuClose, SC_CLOSE);
    m_windowMenu.addSeparator();
    addCommand(res::kAboutMenu, IDM_ABOUTBOX);
    // Alt+Space is often the window manager's own. Shift+F10 and the Menu key open the menu of
    // the control with the focus (keyPressEvent), and this one where the control has none.
    auto* pShortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(pShortcut, &QShortcut::activated, this,
            [this] { m_windowMenu.popup(mapToGlobal(QPoint(0, 0))); });
}

void CFernoDlgShell::contextMenuEvent(QContextMenuEvent* pEvent) {
    // From the keyboard it opens where a window menu opens, at the window's corner.
    const bool bMouse = pEvent->reason() == QContextMenuEvent::Mouse;
    m_windowMenu.popup(bMouse ? pEvent->globalPos() : mapToGlobal(QPoint(0, 0)));
}

void CFernoDlgShell::keyPressEvent(QKeyEvent* pEvent) {
    // The key reaches the window when the control with the focus did not take it. For the Menu
    // key Qt's X11 platform sends a context menu event by itself, before the key (which then goes
    // to the menu it opened); elsewhere, and for Shift+F10 everywhere, only the key comes. The
    // control gets the menu event here, and passes it on to the window when it has no menu.
    const bool bShiftF10 = pEvent->key() == Qt::Key_F10 && pEvent->modifiers() == Qt::ShiftModifier;
    const bool bMenuKey = pEvent->key() == Qt::Key_Menu && pEvent->modifiers() == Qt::NoModifier;
    if (!bShiftF10 && !bMenuKey) {
        CFernoDlg::keyPressEvent(pEvent);
        return;
    }
    QWidget* pControl = focusWidget() != nullptr ? focusWidget() : this;
    // At the text cursor in an edit box, else in the middle of the control.
    const QRect cursor = pControl->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QPoint ptAt = cursor.isValid() ? cursor.bottomLeft() : pControl->rect().center();
    QContextMenuEvent menuEvent(QContextMenuEvent::Keyboard, ptAt, pControl->mapToGlobal(ptAt),
                                pEvent->modifiers());
    QCoreApplication::sendEvent(pControl, &menuEvent);
}

void CFernoDlgShell::InitTrayIcon() {
    m_trayIcon.SetIconAndTip(m_programIcon, QString::fromUtf8(res::kTrayTip));
    // Panels that show an item's menu on a right click (xfce4-panel, KDE, waybar) would
    // otherwise show their own, whose "Remove" takes the tray off the panel.
    connect(m_trayMenu.addAction(QString::fromUtf8(res::kTrayMenuRestore)), &QAction::triggered,
            this, &CFernoDlgShell::OnTrayIconClicked);
    connect(m_trayMenu.addAction(QString::fromUtf8(res::kAboutMenu)), &QAction::triggered, this,
            [this] {
                RestoreFromTray();
                // Its own run, not one inside the menu's signal.
                QTimer::singleShot(0, this, [this] { OnSysCommand(IDM_ABOUTBOX); });
            });
    m_trayMenu.addSeparator();
    connect(m_trayMenu.addAction(QString::fromUtf8(res::kTrayMenuClose)), &QAction::triggered, this,
            [this] { OnSysCommand(SC_CLOSE); });
    m_trayIcon.SetMenu(&m_trayMenu);
    connect(&m_trayIcon, &platform::CTrayIcon::Clicked, this, &CFernoDlgShell::OnTrayIconClicked);
    connect(&m_trayIcon, &platform::CTrayIcon::Registered, this,
            &CFernoDlgShell::OnTrayIconRegistered);
    connect(&m_trayIcon, &platform::CTrayIcon::HostGone, this, &CFernoDlgShell::OnTrayHostGone);
}

void CFernoDlgShell::OnSysCommand(unsigned nId) {
    switch (nId & 0xFFF0) {
    case IDM_ABOUTBOX: {
        CAboutDlg dlgAbout(this);
        dlgAbout.exec();
        break;
    }
    case SC_MINIMIZE:
        showMinimized();
        break;
    case SC_CLOSE:
        reject();
        break;
    default:
        break;
    }
}

void CFernoDlgShell::changeEvent(QEvent* pEvent) {
    CFernoDlg::changeEvent(pEvent);
    if (pEvent->type() == QEvent::WindowStateChange)
        OnSize(windowState());
    if (pEvent->type() == QEvent::ActivationChange && isActiveWindow())
        PassKeyboardToModal();
}

void CFernoDlgShell::PassKeyboardToModal() {
    // xfwm4 gives the keyboard of a closing nested dialog to this window, behind the dialog still
    // open above it, where no key does anything. The innermost dialog gets it once the window
    // manager is done.
    QTimer::singleShot(0, this, [this] {
        QWidget* pModal = QApplication::activeModalWidget();
        if (isActiveWindow() && pModal != nullptr && pModal != this && pModal->isVisible() &&
            !pModal->isMinimized())
            pModal->activateWindow();
    });
}

void CFernoDlgShell::moveEvent(QMoveEvent* pEvent) {
    CFernoDlg::moveEvent(pEvent);
    if (m_ptComingBackTo && isVisible() && pos() != *m_ptComingBackTo) {
        move(*m_ptComingBackTo);
        return;
    }
    // Only a place of the normal, mapped window counts: while the window manager iconifies the
    // window it takes the frame away, and Qt's place of it is off by the frame's size.
    if (isVisible() && windowState() == Qt::WindowNoState &&
        !platform::IsIconicOnWindowSystem(this))
        m_ptNormalPlace = pos();
}

void CFernoDlgShell::OnSize(Qt::WindowStates states) {
    if (states.testFlag(Qt::WindowMinimized)) {
        // The window is hidden only once a tray host has taken the icon (Registered): without
        // one it stays minimised where the desktop shows minimised windows.
        m_trayIcon.Add();
    } else if (isVisible() && !m_trayIcon.KeepsThroughRestore()) {
        // Hidden, the window is in the tray: a window manager that sees an iconified window
        // withdrawn reports it as no longer minimised, and the icon is its only way back.
        m_trayIcon.Delete();
    }
}

void CFernoDlgShell::OnTrayIconClicked() {
    RestoreFromTray();
}

void CFernoDlgShell::OnTrayIconRegistered() {
    // The icon is still there, so the window has not been brought back meanwhile.
    hide();
}

void CFernoDlgShell::OnTrayHostGone() {
    // The icon went with its host; a hidden window would have no way back.
    if (!isVisible()) {
        m_pLogDlg->AddLog(res::kTrayHostGone);
        RestoreFromTray();
    }
}

void CFernoDlgShell::HoldPlaceOnceMapped() {
    // The window manager places the window when it maps it, which on a loaded machine can come
    // well after the show: the hold runs from the map on.
    auto* pWaitForMap = new QTimer(this);
    QElapsedTimer waited;
    waited.start();
    connect(pWaitForMap, &QTimer::timeout, this, [this, pWaitForMap, waited] {
        if (!platform::IsShownByWindowSystem(this) && waited.elapsed() < kMapWaitMs)
            return;
        pWaitForMap->deleteLater();
        pWaitForMap->stop();
        QTimer::singleShot(kComingBackMs, this, [this] { m_ptComingBackTo.reset(); });
    });
    pWaitForMap->start(kMapPollMs);
}

void CFernoDlgShell::RestoreFromTray() {
    // A window manager places a window that is mapped again as if it were new; it comes back
    // where it last was in its normal state.
    if (!isVisible()) {
        platform::SetNormalInitialState(this);
        if (m_ptNormalPlace) {
            move(*m_ptNormalPlace);
            m_ptComingBackTo = m_ptNormalPlace;
            HoldPlaceOnceMapped();
        }
        // Qt marks a window it still counts as minimised hidden (_NET_WM_STATE_HIDDEN) as it maps
        // it, and reads its own mark back as a new minimise, which would send the window straight
        // back to the tray: the state goes first.
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    }
    showNormal();
    // Restoring removes the icon through OnSize; on Wayland the restore that follows every
    // minimise came at once, so showing the window again reports none.
    m_trayIcon.Delete();
    // A dialog that was open when the window was minimised comes back above it.
    RestoreModalWindows();
}
