// Dialogs built from templates: modal and modeless runs, data exchange, message maps, timers.
#pragma once

#include "platform/Controls.h"
#include "platform/DialogTemplate.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QEventLoop;
class QWidget;

namespace platform {

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

inline constexpr unsigned SIZE_RESTORED = 0;
inline constexpr unsigned SIZE_MINIMIZED = 1;
inline constexpr unsigned SIZE_MAXIMIZED = 2;

inline constexpr unsigned SC_MINIMIZE = 0xF020;
inline constexpr unsigned SC_CLOSE = 0xF060;
inline constexpr unsigned SC_RESTORE = 0xF120;

inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_USER = 0x0400;

class CDialog;
class CDialogWindow;
class CMenu;

// What a message-map entry reacts to.
enum class EMessage {
    Clicked,    // BN_CLICKED of control nId
    EditChange, // EN_CHANGE of control nId
    ListDblClk, // LBN_DBLCLK of control nId
    Timer,      // WM_TIMER; wParam carries the timer number
    Size,       // WM_SIZE; wParam carries the kind of sizing
    SysCommand, // WM_SYSCOMMAND; wParam carries the command number
    User,       // a message of the program's own, nId is its number
};

struct CMessageEntry {
    EMessage nMessage;
    int nId;
    std::function<std::intptr_t(CDialog&, std::uintptr_t, std::intptr_t)> handler;
};
using CMessageMap = std::vector<CMessageEntry>;

template <class T> CMessageEntry OnClicked(int nId, void (T::*pfn)()) {
    return {EMessage::Clicked, nId, [pfn](CDialog& dlg, std::uintptr_t, std::intptr_t) {
                (static_cast<T&>(dlg).*pfn)();
                return std::intptr_t{0};
            }};
}
template <class T> CMessageEntry OnEditChange(int nId, void (T::*pfn)()) {
    CMessageEntry entry = OnClicked(nId, pfn);
    entry.nMessage = EMessage::EditChange;
    return entry;
}
template <class T> CMessageEntry OnListDblClk(int nId, void (T::*pfn)()) {
    CMessageEntry entry = OnClicked(nId, pfn);
    entry.nMessage = EMessage::ListDblClk;
    return entry;
}
template <class T> CMessageEntry OnTimerMessage(void (T::*pfn)(std::uintptr_t)) {
    return {EMessage::Timer, 0, [pfn](CDialog& dlg, std::uintptr_t wParam, std::intptr_t) {
                (static_cast<T&>(dlg).*pfn)(wParam);
                return std::intptr_t{0};
            }};
}
template <class T> CMessageEntry OnSizeMessage(void (T::*pfn)(unsigned, int, int)) {
    return {EMessage::Size, 0, [pfn](CDialog& dlg, std::uintptr_t wParam, std::intptr_t lParam) {
                (static_cast<T&>(dlg).*pfn)(static_cast<unsigned>(wParam),
                                            static_cast<int>(lParam & 0xFFFF),
                                            static_cast<int>((lParam >> 16) & 0xFFFF));
                return std::intptr_t{0};
            }};
}
template <class T> CMessageEntry OnSysCommandMessage(void (T::*pfn)(unsigned, std::intptr_t)) {
    return {EMessage::SysCommand, 0,
            [pfn](CDialog& dlg, std::uintptr_t wParam, std::intptr_t lParam) {
                (static_cast<T&>(dlg).*pfn)(static_cast<unsigned>(wParam), lParam);
                return std::intptr_t{0};
            }};
}
template <class T>
CMessageEntry OnUserMessage(unsigned nMessage,
                            std::intptr_t (T::*pfn)(std::uintptr_t, std::intptr_t)) {
    return {EMessage::User, static_cast<int>(nMessage),
            [pfn](CDialog& dlg, std::uintptr_t wParam, std::intptr_t lParam) {
                return (static_cast<T&>(dlg).*pfn)(wParam, lParam);
            }};
}

class CDataExchange {
public:
    CDataExchange(CDialog* pDlg, bool bSaveAndValidate)
        : m_pDlgWnd(pDlg), m_bSaveAndValidate(bSaveAndValidate) {}
    CDialog* m_pDlgWnd;
    bool m_bSaveAndValidate; // true: controls to fields
};

void DDX_Control(CDataExchange* pDX, int nId, CWnd& control);
void DDX_Text(CDataExchange* pDX, int nId, std::string& strValue);
void DDX_Check(CDataExchange* pDX, int nId, int& nValue);

class CDialog : public CWnd {
public:
    CDialog(int nTemplateId, CWnd* pParent);
    ~CDialog() override;

    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog until EndDialog; IDOK (1) or IDCANCEL (2).
    int DoModal();
    // Makes the dialog's window without running it; it lives until the object goes.
    bool Create(int nTemplateId, CWnd* pParent);
    void EndDialog(int nResult);

    // true: controls to fields; false: fields to controls.
    bool UpdateData(bool bSaveAndValidate = true);

    QWidget* GetDlgItem(int nId) const;
    unsigned SetTimer(unsigned nIdEvent, unsigned nElapse);
    bool KillTimer(unsigned nIdEvent);

    // Queues a message for after the current handler; WM_CLOSE closes as the close box does.
    void PostMessage(unsigned nMessage, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
    std::intptr_t SendMessage(unsigned nMessage, std::uintptr_t wParam = 0,
                              std::intptr_t lParam = 0);

    // Places the window at x, y above all others that are not topmost, without activating it.
    void SetWindowPosTopMost(int x, int y);
    struct CRect {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    CRect GetWindowRect() const;
    // Invalidates, erases and paints the window before returning, mapping it first if needed.
    void RedrawWindow();
    void SetWindowIcon(HICON hIcon);
    // The window's own copy of the window menu, made on first use; none before the window.
    CMenu* GetSystemMenu(bool bRevert);

    // Dispatch from the window; public for the window class only.
    bool Dispatch(EMessage nMessage, int nId, std::uintptr_t wParam = 0, std::intptr_t lParam = 0,
                  std::intptr_t* pResult = nullptr);
    void HandleInitDialog();
    void HandleOK();
    void HandleCancel();
    void HandleSysCommand(unsigned nCommand);
    void HandleQtTimer(int nQtTimerId);

protected:
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void PostNcDestroy();
    virtual const CMessageMap& GetMessageMap() const;
    // The default handling of a system command: minimise, restore, close.
    void DefWindowSysCommand(unsigned nCommand);

private:
    bool MakeWindow(QWidget* pOwner);
    void DestroyWindow();

    int m_nTemplateId;
    CWnd* m_pParent;
    std::unique_ptr<CDialogWindow> m_pWindow;
    std::unique_ptr<CMenu> m_pSystemMenu;
    std::map<unsigned, int> m_timers; // our number -> Qt's timer id
    // The run's own loop: QDialog::exec would end the run whenever the window is hidden, and
    // the main window hides itself in the tray.
    QEventLoop* m_pModalLoop = nullptr;
    int m_nModalResult = IDCANCEL;
};

// While one is held, timer ticks are not delivered to any dialog. A tick that falls in the hold is
// dropped, not queued: a timer that makes up missed ticks would start a second round of work
// (a poll, an upload) right after a long one.
class CTimerHold {
public:
    CTimerHold();
    ~CTimerHold();
    CTimerHold(const CTimerHold&) = delete;
    CTimerHold& operator=(const CTimerHold&) = delete;
    static bool IsHeld();
};

} // namespace platform
