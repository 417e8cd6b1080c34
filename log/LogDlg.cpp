// The activity log popup in the lower right corner of the work area.
#include "log/LogDlg.h"

#include "log/LogText.h"
#include "platform/Screen.h"

#include <ctime>

using namespace platform;

CLogDlg::CLogDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

const CMessageMap& CLogDlg::GetMessageMap() const {
    static const CMessageMap map = {
        OnTimerMessage(&CLogDlg::OnTimer),
    };
    return map;
}

void CLogDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, 1024, m_strLog);
}

bool CLogDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_nShowTicks = 0;
    PlaceAtWorkAreaCorner();
    SetTimer(kTimerId, kTickMs);
    return true;
}

void CLogDlg::PlaceAtWorkAreaCorner() {
    // Placed once: a later change of the work area does not move the popup.
    const CRect rcWindow = GetWindowRect();
    const CRect rcWork = GetPrimaryWorkArea();
    const int nWidth = rcWindow.right - rcWindow.left;
    const int nHeight = rcWindow.bottom - rcWindow.top;
    SetWindowPosTopMost(rcWork.right - nWidth, rcWork.bottom - nHeight);
}

void CLogDlg::AddLog(std::string strMessage) {
    AddLine(logtext::FormatTimeOfDay(std::time(nullptr)), strMessage);
    ShowWindow(SW_SHOWNA);
    UpdateData(false);
    // The caller may block right after this (an upload does): the line must be on screen now.
    RedrawWindow();
}

void CLogDlg::OnTimer(std::uintptr_t /*nIdEvent*/) {
    const CTick tick = Tick();
    // Shown on every tick while the count runs, so a popup that something else hid comes back.
    if (tick.bShow)
        ShowWindow(SW_SHOWNA);
    if (tick.bRepaint) {
        UpdateData(false);
        RedrawWindow();
    }
    if (tick.bHide)
        ShowWindow(SW_HIDE);
}
