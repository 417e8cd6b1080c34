// The notification-area icon, standing in for the shell's icon record.
#pragma once

#include "platform/Controls.h"

#include <memory>
#include <string>

class QSystemTrayIcon;

namespace platform {

class CDialog;

inline constexpr std::intptr_t WM_LBUTTONDOWN = 513;
inline constexpr std::intptr_t WM_LBUTTONDBLCLK = 515;
inline constexpr std::intptr_t WM_RBUTTONDOWN = 516;
inline constexpr std::intptr_t WM_MBUTTONDOWN = 519;

class CTrayIcon {
public:
    CTrayIcon();
    // An icon still shown when the program ends is removed with it.
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // The record: which window gets the mouse messages, under which number, icon and tip.
    void Fill(CDialog* pWnd, unsigned nCallbackMessage, HICON hIcon, const std::string& strTip);

    // Shows the icon; false when the desktop has no notification area to show it in.
    bool Add();
    void Delete();
    bool IsShown() const;
    std::string GetTip() const;

    // Whether this desktop has a notification area at all.
    static bool IsAvailable();

private:
    CDialog* m_pWnd = nullptr;
    unsigned m_nCallbackMessage = 0;
    std::unique_ptr<QSystemTrayIcon> m_pIcon;
};

} // namespace platform
