// The notification-area icon over QSystemTrayIcon; clicks arrive as the window's own message.
#include "platform/TrayIcon.h"

#include "platform/Dialog.h"

#include <QIcon>
#include <QSystemTrayIcon>

namespace platform {
namespace {

std::intptr_t MouseMessageOf(QSystemTrayIcon::ActivationReason nReason) {
    switch (nReason) {
    case QSystemTrayIcon::Trigger:
        return WM_LBUTTONDOWN;
    case QSystemTrayIcon::Context:
        return WM_RBUTTONDOWN;
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::MiddleClick:
        return WM_MBUTTONDOWN;
    default:
        return 0;
    }
}

} // namespace

CTrayIcon::CTrayIcon() = default;

CTrayIcon::~CTrayIcon() {
    Delete();
}

void CTrayIcon::Fill(CDialog* pWnd, unsigned nCallbackMessage, HICON hIcon,
                     const std::string& strTip) {
    m_pWnd = pWnd;
    m_nCallbackMessage = nCallbackMessage;
    m_pIcon = std::make_unique<QSystemTrayIcon>();
    if (hIcon != nullptr)
        m_pIcon->setIcon(*hIcon);
    m_pIcon->setToolTip(QString::fromStdString(strTip));
    // Queued, as the shell posts its mouse messages: the handler removes the icon, and the
    // icon must not go away inside its own mouse event.
    QObject::connect(
        m_pIcon.get(), &QSystemTrayIcon::activated, m_pIcon.get(),
        [this](QSystemTrayIcon::ActivationReason nReason) {
            if (const std::intptr_t nMouse = MouseMessageOf(nReason);
                nMouse != 0 && m_pWnd != nullptr)
                m_pWnd->SendMessage(m_nCallbackMessage, 0, nMouse);
        },
        Qt::QueuedConnection);
}

bool CTrayIcon::IsAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool CTrayIcon::Add() {
    if (!m_pIcon || !IsAvailable())
        return false;
    m_pIcon->show();
    return true;
}

void CTrayIcon::Delete() {
    if (m_pIcon)
        m_pIcon->hide();
}

bool CTrayIcon::IsShown() const {
    return m_pIcon && m_pIcon->isVisible();
}

std::string CTrayIcon::GetTip() const {
    return m_pIcon ? m_pIcon->toolTip().toStdString() : std::string();
}

} // namespace platform
