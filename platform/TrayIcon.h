// The notification-area icon: shown while the main window is minimised, gone when it is back.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace platform {

class CTrayHostWatch;

class CTrayIcon : public QObject {
    Q_OBJECT

public:
    CTrayIcon();
    // An icon still shown when the program ends is removed with it.
    ~CTrayIcon() override;
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // The icon and tip every Add shows.
    void SetIconAndTip(const QIcon& icon, const QString& strTip);
    // The menu a right click on the icon opens (exported to StatusNotifierItem hosts over
    // dbusmenu); without one a right click is a click.
    void SetMenu(QMenu* pMenu);

    // Shows a fresh icon; false when the desktop has no tray host to show it. Registered() follows
    // once a host really shows it (never, if none takes it), and HostGone() if the host goes away
    // while the icon is shown.
    bool Add();
    void Delete();
    bool IsShown() const;
    // The icon is shown and a tray host has taken it.
    bool IsRegistered() const;

    // Whether a restore reported now leaves the icon alone: a restore before the host has
    // answered is not the user's. Qt's Wayland platform reports every minimise as a restore right
    // away (the protocol has no minimised state), and a window manager that never iconifies
    // (sway on its XWayland) takes the minimise back at once.
    bool KeepsThroughRestore() const;

    // Whether this desktop has a tray host at all.
    static bool IsAvailable();

signals:
    // A left button press on the icon, or a right one where the icon has no menu; the middle
    // button and double clicks beyond the first press are not reported.
    void Clicked();
    // The tray host has taken the icon.
    void Registered();
    // The tray host went away, and the icon with it.
    void HostGone();

private:
    friend class CTrayHostWatch;

    QIcon m_icon;
    QString m_strTip;
    QMenu* m_pMenu = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_pIcon;
    std::unique_ptr<CTrayHostWatch> m_pHostWatch;
};

} // namespace platform
