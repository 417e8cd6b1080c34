// The main window on the desktop: the tray icon while minimised, the window menu, the About box.
#pragma once

#include "app/FernoDlg.h"
#include "platform/TrayIcon.h"

#include <QMenu>
#include <QPoint>

#include <optional>

// The main window as start-up shows it: minimised it hides into the notification area, and its
// window menu and About box are the program's own.
class CFernoDlgShell : public CFernoDlg {
    Q_OBJECT

public:
    // The window menu's commands; the low four bits of a command are not looked at.
    static constexpr unsigned IDM_ABOUTBOX = 16;
    static constexpr unsigned SC_MINIMIZE = 0xF020;
    static constexpr unsigned SC_CLOSE = 0xF060;

    explicit CFernoDlgShell(QWidget* pParent = nullptr);
    ~CFernoDlgShell() override;

    // Runs a window-menu command: the About box, minimise, close.
    void OnSysCommand(unsigned nId);
    // The window menu, opened from the window's background and Alt+Space, and by Shift+F10 and
    // the Menu key outside an edit box (there they open the box's own menu).
    QMenu& WindowMenu() { return m_windowMenu; }
    QMenu& TrayMenu() { return m_trayMenu; }
    const platform::CTrayIcon& TrayIcon() const { return m_trayIcon; }

protected:
    void ShutDown() override;

    void changeEvent(QEvent* pEvent) override;
    void moveEvent(QMoveEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;

private slots:
    void OnTrayIconClicked();
    void OnTrayIconRegistered();
    void OnTrayHostGone();

private:
    void InitWindowMenu();
    void InitTrayIcon();
    void OnSize(Qt::WindowStates states);
    void RestoreFromTray();
    void PassKeyboardToModal();
    void HoldPlaceOnceMapped();

    QMenu m_windowMenu;
    // The tray icon's: back to the window, the About box, close.
    QMenu m_trayMenu;
    // Where the window was last seen in its normal state: it comes back there from the tray.
    // Read while iconified, Qt's place of it can be off by the frame the window manager took away.
    std::optional<QPoint> m_ptNormalPlace;
    // The place a window brought back from the tray is held to for a moment: a window manager
    // that has not yet seen it withdrawn may place it as a new window.
    std::optional<QPoint> m_ptComingBackTo;
    // After the menu it shows, so that it goes first.
    platform::CTrayIcon m_trayIcon;
};
