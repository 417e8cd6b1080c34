// The main window on the desktop: the tray icon while minimised, the window menu, the About box.
#include "app/FernoDlg.h"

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
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
        return;
    }
    DefWindowSysCommand(nId);
}

void CFernoDlg::OnSize(unsigned nType, int /*cx*/, int /*cy*/) {
    if (nType == SIZE_MINIMIZED) {
        // Without a notification area, hiding would leave no way back: stay minimised instead.
        if (m_nid.Add())
            ShowWindow(SW_HIDE);
    } else if (nType == SIZE_RESTORED || nType == SIZE_MAXIMIZED) {
        m_nid.Delete();
    }
}

std::intptr_t CFernoDlg::OnTrayIconMessage(std::uintptr_t /*wParam*/, std::intptr_t lParam) {
    if (lParam == WM_LBUTTONDOWN || lParam == WM_RBUTTONDOWN) {
        ShowWindow(SW_SHOW);
        ShowWindow(SW_RESTORE);
    }
    return 0;
}
