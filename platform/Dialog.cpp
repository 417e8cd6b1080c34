// Dialogs built from templates: runs, data exchange, message dispatch, timers, placement.
#include "platform/Dialog.h"

#include "platform/DialogWindow.h"
#include "platform/SystemMenu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

namespace platform {
namespace {

int g_nTimerHolds = 0;

// The windows of the modal runs in progress, innermost last.
std::vector<QWidget*> g_modalRuns;

// A window that is shown for the first time is mapped by the window system later; until it is
// exposed, painting it draws nothing on screen.
constexpr int kExposeWaitMs = 1000;

} // namespace

CTimerHold::CTimerHold() {
    ++g_nTimerHolds;
}
CTimerHold::~CTimerHold() {
    --g_nTimerHolds;
}
bool CTimerHold::IsHeld() {
    return g_nTimerHolds > 0;
}

void DDX_Control(CDataExchange* pDX, int nId, CWnd& control) {
    if (control.GetSafeHwnd() == nullptr)
        control.Attach(pDX->m_pDlgWnd->GetDlgItem(nId));
}

void DDX_Text(CDataExchange* pDX, int nId, std::string& strValue) {
    CWnd control;
    control.Attach(pDX->m_pDlgWnd->GetDlgItem(nId));
    if (pDX->m_bSaveAndValidate)
        strValue = control.GetWindowText();
    else
        control.SetWindowText(strValue);
}

void DDX_Check(CDataExchange* pDX, int nId, int& nValue) {
    CButton control;
    control.Attach(pDX->m_pDlgWnd->GetDlgItem(nId));
    if (pDX->m_bSaveAndValidate)
        nValue = control.GetCheck();
    else
        control.SetCheck(nValue);
}

CDialog::CDialog(int nTemplateId, CWnd* pParent) : m_nTemplateId(nTemplateId), m_pParent(pParent) {}

CDialog::~CDialog() {
    DestroyWindow();
}

bool CDialog::MakeWindow(QWidget* pOwner) {
    std::optional<CDialogTemplate> dlgTemplate = LoadDialogTemplate(m_nTemplateId);
    if (!dlgTemplate)
        return false;
    m_pWindow = std::make_unique<CDialogWindow>(*this, *dlgTemplate, pOwner);
    m_hWnd = m_pWindow.get();
    return true;
}

void CDialog::DestroyWindow() {
    if (!m_pWindow)
        return;
    for (const auto& [nId, nQtId] : m_timers)
        m_pWindow->killTimer(nQtId);
    m_timers.clear();
    m_pSystemMenu.reset();
    m_pWindow.reset();
    m_hWnd = nullptr;
}

int CDialog::DoModal() {
    // A dialog opened from a handler belongs to the window the user is working in.
    // A dialog opened while another runs belongs to the innermost running one and blocks it.
    QWidget* pOwner = m_pParent != nullptr ? m_pParent->GetSafeHwnd() : nullptr;
    if (pOwner == nullptr && !g_modalRuns.empty())
        pOwner = g_modalRuns.back();
    if (!MakeWindow(pOwner))
        return -1;
    // The outermost run, the main window, blocks nothing. A dialog blocks its owners only: one
    // that blocked the whole program would block the tray icon's window too, and a click on the
    // icon could not bring back a main window minimised while the dialog is open.
    if (pOwner != nullptr)
        m_pWindow->setWindowModality(Qt::WindowModal);
    HandleInitDialog();
    QEventLoop loop;
    m_pModalLoop = &loop;
    g_modalRuns.push_back(m_pWindow.get());
    m_nModalResult = IDCANCEL;
    m_pWindow->show();
    loop.exec(QEventLoop::DialogExec);
    g_modalRuns.pop_back();
    m_pModalLoop = nullptr;
    const int nResult = m_nModalResult;
    DestroyWindow();
    PostNcDestroy();
    return nResult;
}

bool CDialog::Create(int nTemplateId, CWnd* pParent) {
    m_nTemplateId = nTemplateId;
    m_pParent = pParent;
    // A parent without a window yet gives no owner: the dialog is a top-level window of its own.
    if (!MakeWindow(pParent != nullptr ? pParent->GetSafeHwnd() : nullptr))
        return false;
    HandleInitDialog();
    return true;
}

void CDialog::EndDialog(int nResult) {
    if (m_pWindow)
        m_pWindow->hide();
    if (m_pModalLoop != nullptr) {
        m_nModalResult = nResult;
        m_pModalLoop->exit(nResult);
    }
}

void CDialog::HandleInitDialog() {
    if (OnInitDialog()) {
        if (QWidget* pFirst = m_pWindow->FirstTabStop())
            pFirst->setFocus(Qt::TabFocusReason);
    }
}

bool CDialog::OnInitDialog() {
    UpdateData(false);
    return true;
}

void CDialog::OnOK() {
    UpdateData(true);
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

void CDialog::PostNcDestroy() {}

const CMessageMap& CDialog::GetMessageMap() const {
    static const CMessageMap empty;
    return empty;
}

bool CDialog::UpdateData(bool bSaveAndValidate) {
    if (!m_pWindow)
        return false;
    CDataExchange dx(this, bSaveAndValidate);
    DoDataExchange(&dx);
    return true;
}

QWidget* CDialog::GetDlgItem(int nId) const {
    return m_pWindow ? m_pWindow->Control(nId) : nullptr;
}

bool CDialog::Dispatch(EMessage nMessage, int nId, std::uintptr_t wParam, std::intptr_t lParam,
                       std::intptr_t* pResult) {
    for (const CMessageEntry& entry : GetMessageMap()) {
        const bool bIdMatters = nMessage == EMessage::Clicked || nMessage == EMessage::EditChange ||
                                nMessage == EMessage::ListDblClk || nMessage == EMessage::User;
        if (entry.nMessage != nMessage || (bIdMatters && entry.nId != nId))
            continue;
        const std::intptr_t nResult = entry.handler(*this, wParam, lParam);
        if (pResult != nullptr)
            *pResult = nResult;
        return true;
    }
    // The buttons numbered OK and Cancel end the dialog unless the map says otherwise.
    if (nMessage == EMessage::Clicked && nId == IDOK)
        HandleOK();
    else if (nMessage == EMessage::Clicked && nId == IDCANCEL)
        HandleCancel();
    else if (nMessage == EMessage::SysCommand)
        DefWindowSysCommand(static_cast<unsigned>(wParam));
    return false;
}

void CDialog::HandleOK() {
    OnOK();
}
void CDialog::HandleCancel() {
    OnCancel();
}

void CDialog::HandleSysCommand(unsigned nCommand) {
    Dispatch(EMessage::SysCommand, 0, nCommand);
}

void CDialog::DefWindowSysCommand(unsigned nCommand) {
    if (!m_pWindow)
        return;
    switch (nCommand & 0xFFF0) {
    case SC_MINIMIZE:
        m_pWindow->showMinimized();
        break;
    case SC_RESTORE:
        m_pWindow->showNormal();
        break;
    case SC_CLOSE:
        HandleCancel();
        break;
    default:
        break;
    }
}

void CDialog::HandleQtTimer(int nQtTimerId) {
    for (const auto& [nId, nQtId] : m_timers) {
        if (nQtId == nQtTimerId) {
            Dispatch(EMessage::Timer, 0, nId);
            return;
        }
    }
}

unsigned CDialog::SetTimer(unsigned nIdEvent, unsigned nElapse) {
    if (!m_pWindow)
        return 0;
    KillTimer(nIdEvent);
    const int nQtId = m_pWindow->startTimer(static_cast<int>(nElapse), Qt::CoarseTimer);
    if (nQtId == 0)
        return 0;
    m_timers[nIdEvent] = nQtId;
    return nIdEvent;
}

bool CDialog::KillTimer(unsigned nIdEvent) {
    const auto it = m_timers.find(nIdEvent);
    if (it == m_timers.end() || !m_pWindow)
        return false;
    m_pWindow->killTimer(it->second);
    m_timers.erase(it);
    return true;
}

void CDialog::PostMessage(unsigned nMessage, std::uintptr_t wParam, std::intptr_t lParam) {
    if (!m_pWindow)
        return;
    QPointer<CDialogWindow> pWindow = m_pWindow.get();
    QTimer::singleShot(0, m_pWindow.get(), [this, pWindow, nMessage, wParam, lParam] {
        if (pWindow.isNull())
            return;
        if (nMessage == WM_CLOSE)
            HandleSysCommand(SC_CLOSE);
        else
            SendMessage(nMessage, wParam, lParam);
    });
}

std::intptr_t CDialog::SendMessage(unsigned nMessage, std::uintptr_t wParam, std::intptr_t lParam) {
    std::intptr_t nResult = 0;
    Dispatch(EMessage::User, static_cast<int>(nMessage), wParam, lParam, &nResult);
    return nResult;
}

void CDialog::SetWindowPosTopMost(int x, int y) {
    if (m_pWindow)
        m_pWindow->move(x, y);
}

CDialog::CRect CDialog::GetWindowRect() const {
    if (!m_pWindow)
        return {};
    const QRect frame = m_pWindow->frameGeometry();
    return {frame.x(), frame.y(), frame.x() + frame.width(), frame.y() + frame.height()};
}

void CDialog::RedrawWindow() {
    if (!m_pWindow || !m_pWindow->isVisible())
        return;
    QWindow* pHandle = m_pWindow->windowHandle();
    if (pHandle != nullptr && !pHandle->isExposed()) {
        // Only window-system events are wanted here: no input, and no timer tick may start work.
        CTimerHold hold;
        QElapsedTimer waited;
        waited.start();
        while (!pHandle->isExposed() && waited.elapsed() < kExposeWaitMs)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    m_pWindow->repaint();
}

void CDialog::SetWindowIcon(HICON hIcon) {
    if (m_pWindow && hIcon != nullptr)
        m_pWindow->setWindowIcon(*hIcon);
}

CMenu* CDialog::GetSystemMenu(bool /*bRevert*/) {
    if (!m_pWindow)
        return nullptr;
    if (!m_pSystemMenu) {
        m_pSystemMenu = std::make_unique<CMenu>(*this);
        QMenu* pMenu = m_pSystemMenu->GetQMenu();
        m_pWindow->m_onContextMenu = [pMenu](const QPoint& ptGlobal) { pMenu->popup(ptGlobal); };
        // Alt+Space is often the window manager's own; Shift+F10 and the Menu key are left to
        // the program, so the menu has a keyboard way that always works.
        for (const QKeySequence& keys :
             {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::SHIFT | Qt::Key_F10),
              QKeySequence(Qt::Key_Menu)}) {
            auto* pShortcut = new QShortcut(keys, m_pWindow.get());
            QObject::connect(pShortcut, &QShortcut::activated, m_pWindow.get(),
                             [this, pMenu] { pMenu->popup(m_pWindow->mapToGlobal(QPoint(0, 0))); });
        }
    }
    return m_pSystemMenu.get();
}

} // namespace platform
