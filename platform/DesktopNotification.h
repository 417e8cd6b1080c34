// Desktop notifications (org.freedesktop.Notifications on the session bus), and whether the
// window system lets the program place a window of its own and keep it above others.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

namespace platform {

// False on native Wayland: a compositor without a layer-shell places a new window where it
// likes, may stack others above it and gives it the keyboard. X11 and XWayland place an
// unmanaged window exactly and never focus it.
bool CanPlaceWindowsAbove();

// Shows texts as notifications of the program's, never waiting for the notification server;
// nothing happens where none runs. The text is shown as plain text.
class CDesktopNotifier : public QObject {
    Q_OBJECT

public:
    // Asks the server, without waiting, whether it reads markup in a notification's body.
    CDesktopNotifier();

    void Show(const QString& strSummary, const QString& strBody);

private:
    void AskCapabilities();
    void Send(const QString& strSummary, const QString& strBody);

    // A server that reads markup in a body would take a server's "<b>" or "&amp;" as markup;
    // one that does not would show an escaped text as it is. Notifications wait for its answer.
    bool m_bAnswered = false;
    bool m_bPlainBody = false;
    QString m_strAskedOwner;
    QList<QPair<QString, QString>> m_waiting;
};

} // namespace platform
