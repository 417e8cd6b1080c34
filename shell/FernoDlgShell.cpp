// The main window on the desktop: the tray icon while minimised, the window menu, the About box.
#include "app/FernoDlg.h"

#include "log/LogDlg.h"
#include "platform/Application.h"
#include "platform/DialogTemplate.h"
#include "platform/SystemMenu.h"
#include "platform/TrayIcon.h"
#include "res/Strings.h"
#include "shell/AboutDlg.h"

using namespace platform;

void CFernoDlg::InitWindowMenu() {
    CMenu* pSysMenu = GetSystemMenu(false);
    if (pSysMenu == nullptr)
        return;
    const std::string strAboutMenu = LoadResourceString(res::IDS_ABOUTBOX);
    if (strAboutMenu.empty())
        return;
    pSysMenu->AppendMenu(MF_SEPARATOR);
    pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
}

void CFernoDlg::InitTrayRecord() {
    SetWindowIcon(m_hIcon);
    m_nid.Fill(this, WM_TRAYICON, m_hIcon, res::kTrayTip);
}

void CFernoDlg::OnSysCommand(unsigned nId, std::intptr_t /*lParam*/) {
    if ((nId & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(GetSafeHwnd());
        dlgAbout.exec();
        return;
    }
    DefWindowSysCommand(nId);
}

void CFernoDlg::OnSize(unsigned nType, int /*cx*/, int /*cy*/) {
    if (nType == SIZE_MINIMIZED) {
        // The window is hidden only once a tray host has taken the icon (NIN_REGISTERED):
        // without one it stays minimised where the desktop shows minimised windows.
        m_nid.Add();
    } else if ((nType == SIZE_RESTORED || nType == SIZE_MAXIMIZED) && IsWindowVisible() &&
               !m_nid.KeepsThroughRestore()) {
        // Hidden, the window is in the tray: a window manager that sees an iconified window
        // withdrawn reports it as no longer minimised, and the icon is its only way back.
        m_nid.Delete();
    }
}

std::intptr_t CFernoDlg::OnTrayIconMessage(std::uintptr_t /*wParam*/, std::intptr_t lParam) {
    switch (lParam) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        RestoreFromTray();
        break;
    case NIN_REGISTERED:
        // The icon is still there, so the window has not been brought back meanwhile.
        m_nid.HideWindow();
        break;
    case NIN_HOSTGONE:
        // The icon went with its host; a hidden window would have no way back.
        if (!IsWindowVisible()) {
            m_pLogDlg->AddLog(res::kTrayHostGone);
            RestoreFromTray();
        }
        break;
    default:
        break;
    }
    return 0;
}

void CFernoDlg::RestoreFromTray() {
    ShowWindow(SW_SHOW);
    ShowWindow(SW_RESTORE);
    // Restoring removes the icon through OnSize; on Wayland the restore that follows every
    // minimise came at once, so showing the window again reports none.
    m_nid.Delete();
    // A dialog that was open when the window was minimised comes back above it.
    RestoreModalWindows();
}
