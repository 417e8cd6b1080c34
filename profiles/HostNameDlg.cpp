// The host name dialog.
#include "profiles/HostNameDlg.h"

using namespace platform;

CHostNameDlg::CHostNameDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

const CMessageMap& CHostNameDlg::GetMessageMap() const {
    static const CMessageMap map = {
        OnEditChange(1020, &CHostNameDlg::OnChangeHostname),
    };
    return map;
}

void CHostNameDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDOK, m_btnOK);
    DDX_Text(pDX, 1020, m_strHostName);
}

bool CHostNameDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_btnOK.EnableWindow(false);
    return true;
}

void CHostNameDlg::OnChangeHostname() {
    UpdateData(true);
    // A name of blanks is a name: it is taken exactly as typed.
    m_btnOK.EnableWindow(!m_strHostName.empty());
}
