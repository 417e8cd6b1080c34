// The notification-area icon: shown while the main window is minimised, gone when it is back.
#pragma once

#include "platform/Controls.h"

#include <cstdint>
#include <memory>
#include <string>

class QSystemTrayIcon;

namespace platform {

class CDialog;
class CTrayHostWatch;

inline constexpr std::intptr_t WM_LBUTTONDOWN = 513;
inline constexpr std::intptr_t WM_LBUTTONDBLCLK = 515;
inline constexpr std::intptr_t WM_RBUTTONDOWN = 516;
inline constexpr std::intptr_t WM_MBUTTONDOWN = 519;
// The icon's own notices, in the callback message beside the mouse messages.
inline constexpr std::intptr_t NIN_REGISTERED = 0x0400 + 1; // the tray host has taken the icon
inline constexpr std::intptr_t NIN_HOSTGONE = 0x0400 + 2;   // the tray host went away

class CTrayIcon {
public:
    CTrayIcon();
    // An icon still shown when the program ends is removed with it.
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // The record: which window gets the mouse messages, under which number, icon and tip.
    void Fill(CDialog* pWnd, unsigned nCallbackMessage, HICON hIcon, const std::string& strTip);

    // Shows a fresh icon; false when the desktop has no tray host to show it. The window gets
    // NIN_REGISTERED once a host really shows it (never, if none takes it), and NIN_HOSTGONE if
    // the host goes away while the icon is shown.
    bool Add();
    void Delete();
    bool IsShown() const;
    // The icon is shown and a tray host has taken it.
    bool IsRegistered() const;

    // Whether a restore reported now leaves the icon alone: Qt's Wayland platform reports every
    // minimise as a restore right away (the protocol has no minimised state), so there a restore
    // before the host has answered is not the user's.
    bool KeepsThroughRestore() const;

    // Hides the window into the tray. It comes back where it was when Add was called: once the
    // window manager has iconified a window, Qt no longer knows its frame, and a place read then
    // is off by the frame's size.
    void HideWindow();

    // Whether this desktop has a tray host at all.
    static bool IsAvailable();

private:
    friend class CTrayHostWatch;
    void Notify(std::intptr_t nNotice);

    CDialog* m_pWnd = nullptr;
    unsigned m_nCallbackMessage = 0;
    HICON m_hIcon = nullptr;
    int m_nPlaceX = 0;
    int m_nPlaceY = 0;
    std::string m_strTip;
    std::unique_ptr<QSystemTrayIcon> m_pIcon;
    std::unique_ptr<CTrayHostWatch> m_pHostWatch;
};

} // namespace platform
