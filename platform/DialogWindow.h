// The Qt window behind a CDialog: builds the template's controls and turns Qt events into messages.
#pragma once

#include "platform/DialogTemplate.h"

#include <QDialog>
#include <QFont>
#include <QTimer>

#include <functional>
#include <map>

namespace platform {

class CDialog;

// Pixels per dialog unit, from the template font's average character width and height.
struct CDialogUnits {
    int nBaseX = 6;
    int nBaseY = 12;
    static CDialogUnits OfFont(const QFont& font);
    int X(int nUnits) const;
    int Y(int nUnits) const;
};

class CDialogWindow : public QDialog {
    Q_OBJECT

public:
    CDialogWindow(CDialog& owner, const CDialogTemplate& dlgTemplate, QWidget* pParent);

    QWidget* Control(int nId) const;
    // The first control that Tab reaches, where the focus goes after initialisation.
    QWidget* FirstTabStop() const;

    // Called with the global position when the window's background gets a context menu request.
    std::function<void(const QPoint&)> m_onContextMenu;

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;
    void showEvent(QShowEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    bool nativeEvent(const QByteArray& eventType, void* pMessage, qintptr* pResult) override;
    void paintEvent(QPaintEvent* pEvent) override;
    void contextMenuEvent(QContextMenuEvent* pEvent) override;

public slots:
    void reject() override;
    void accept() override;

private:
    void ApplyWindowStyles();
    QWidget* MakeControl(const CControlTemplate& control);
    void ConnectNotifications(const CControlTemplate& control, QWidget* pWidget);
    void SetBuddies();
    void ClickDefaultButton();
    bool ComesBackFromIconic() const;
    void StartRestore();
    void OnRestoreTick();

    CDialog& m_owner;
    CDialogTemplate m_template;
    CDialogUnits m_units;
    std::map<int, QWidget*> m_controls;
    std::vector<QWidget*> m_ordered; // template order
    // Brings back a window without a minimise box that the window manager iconified anyway.
    QTimer m_restoreTimer;
    int m_nRestoreTicks = 0;
};

} // namespace platform
