// A dialog without a minimise box, iconified by the window manager, asks to be shown again.
#include "widgets/IconicRestore.h"

#include "platform/WindowX11.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace {

// How often, and for how long, the dialog asks to be shown again: on a loaded machine the window
// manager can take seconds to act on the request.
constexpr int kRestoreIntervalMs = 50;
constexpr int kRestoreTicks = 400;

} // namespace

CIconicRestore::CIconicRestore(QWidget* pDialog) : QObject(pDialog), m_pDialog(pDialog) {
    m_pDialog->installEventFilter(this);
    QCoreApplication::instance()->installNativeEventFilter(this);
    m_timer.setInterval(kRestoreIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &CIconicRestore::OnTick);
}

CIconicRestore::~CIconicRestore() {
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool CIconicRestore::eventFilter(QObject* pWatched, QEvent* pEvent) {
    if (pWatched == m_pDialog && pEvent->type() == QEvent::WindowStateChange &&
        m_pDialog->isMinimized())
        Start();
    return false;
}

bool CIconicRestore::nativeEventFilter(const QByteArray& eventType, void* pMessage,
                                       qintptr* /*pResult*/) {
    // Qt reports the minimised state only when it has read both WM_STATE and
    // _NET_WM_STATE_HIDDEN; the window manager's WM_STATE change is the first sign, and is seen
    // even when Qt's state stays behind.
    if (eventType == "xcb_generic_event_t" &&
        platform::IsWindowManagerStateEvent(m_pDialog, pMessage) &&
        platform::IsIconicOnWindowSystem(m_pDialog))
        Start();
    return false;
}

void CIconicRestore::Start() {
    m_nTicksLeft = kRestoreTicks;
    if (!m_timer.isActive()) {
        m_timer.start();
        QTimer::singleShot(0, this, &CIconicRestore::OnTick);
    }
}

void CIconicRestore::OnTick() {
    // One that went along with its minimised or hidden owner stays with it: bringing it back
    // would bring the owner back too, out of the tray.
    const QWidget* pOwner =
        m_pDialog->parentWidget() != nullptr ? m_pDialog->parentWidget()->window() : nullptr;
    const bool bOwnerAway = pOwner != nullptr && (pOwner->isMinimized() || !pOwner->isVisible());
    if (!m_pDialog->isVisible() || bOwnerAway || --m_nTicksLeft < 0) {
        m_timer.stop();
        return;
    }
    // Qt's state and the window manager's are each brought back. Qt maps the window only while
    // it counts it as minimised, and its count can lag behind the window manager's or miss it,
    // so the window itself is mapped again until WM_STATE no longer says Iconic.
    if (m_pDialog->isMinimized())
        m_pDialog->showNormal();
    if (platform::IsIconicOnWindowSystem(m_pDialog)) {
        platform::RequestNormalState(m_pDialog);
        return;
    }
    if (platform::IsShownByWindowSystem(m_pDialog))
        m_timer.stop();
}
