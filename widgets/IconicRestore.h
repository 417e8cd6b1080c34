// Brings back a dialog without a minimise box that the window manager iconified anyway.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QTimer>

class QWidget;

// Some window managers (openbox) give every window a minimise button whatever the window asks
// for; a dialog without one comes straight back. Made with the dialog as its parent.
class CIconicRestore : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit CIconicRestore(QWidget* pDialog);
    ~CIconicRestore() override;
    CIconicRestore(const CIconicRestore&) = delete;
    CIconicRestore& operator=(const CIconicRestore&) = delete;

    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    bool nativeEventFilter(const QByteArray& eventType, void* pMessage, qintptr* pResult) override;

private:
    void Start();
    void OnTick();

    QWidget* m_pDialog;
    QTimer m_timer;
    int m_nTicksLeft = 0;
};
