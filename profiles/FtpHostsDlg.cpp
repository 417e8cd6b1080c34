// The host profiles dialog: new, overwrite, load and remove, each stored at once.
#include "profiles/FtpHostsDlg.h"

#include "app/FernoDlg.h"
#include "log/LogDlg.h"
#include "platform/Sound.h"
#include "profiles/HostNameDlg.h"
#include "profiles/HostProfile.h"

using namespace platform;

CFtpHostsDlg::CFtpHostsDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

CFtpHostsDlg::~CFtpHostsDlg() = default;

const CMessageMap& CFtpHostsDlg::GetMessageMap() const {
    static const CMessageMap map = {
        OnClicked(1017, &CFtpHostsDlg::OnNew),           OnClicked(1013, &CFtpHostsDlg::OnSave),
        OnClicked(1014, &CFtpHostsDlg::OnLoad),          OnClicked(1021, &CFtpHostsDlg::OnRemove),
        OnListDblClk(1016, &CFtpHostsDlg::OnDblclkList),
    };
    return map;
}

void CFtpHostsDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, 1016, m_listHosts);
}

bool CFtpHostsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    LoadListFromReg();
    return true;
}

CHostProfileStore CFtpHostsDlg::Store() const {
    return CHostProfileStore(m_pMainDlg != nullptr ? m_pMainDlg->m_pLogDlg.get() : nullptr);
}

void CFtpHostsDlg::LoadListFromReg() {
    m_listHosts.ResetContent();
    const std::vector<std::string> names = Store().ReadNameList();
    for (const std::string& strName : names)
        m_listHosts.AddString(strName);
    m_nHostCount = static_cast<int>(names.size());
}

void CFtpHostsDlg::SaveMainToReg(const std::string& strName, int nIndex) {
    Store().WriteProfile(nIndex, strName, HostProfileFromFields(*m_pMainDlg));
}

int CFtpHostsDlg::SelectedIndexOrBeep() {
    UpdateData(true);
    const int nIndex = m_listHosts.GetCurSel();
    if (nIndex == LB_ERR)
        MessageBeep(MB_ICONWARNING);
    return nIndex;
}

void CFtpHostsDlg::OnNew() {
    CHostNameDlg dlgName(nullptr);
    if (dlgName.DoModal() != IDOK)
        return;
    SaveMainToReg(dlgName.m_strHostName, m_nHostCount);
    LoadListFromReg();
}

void CFtpHostsDlg::OnSave() {
    const int nIndex = SelectedIndexOrBeep();
    if (nIndex == LB_ERR)
        return;
    SaveMainToReg(Store().ReadName(nIndex), nIndex);
    LoadListFromReg();
}

void CFtpHostsDlg::OnLoad() {
    const int nIndex = SelectedIndexOrBeep();
    if (nIndex == LB_ERR)
        return;
    SetFieldsFromHostProfile(Store().ReadProfile(nIndex), *m_pMainDlg);
    m_pMainDlg->UpdateData(false);
    m_pMainDlg->SetFilesToListCtrl();
    // Closed once this handler has returned, as the close box would.
    PostMessage(WM_CLOSE);
}

void CFtpHostsDlg::OnRemove() {
    const int nIndex = SelectedIndexOrBeep();
    if (nIndex == LB_ERR)
        return;
    Store().RemoveProfile(nIndex, m_nHostCount);
    --m_nHostCount;
    LoadListFromReg();
}

void CFtpHostsDlg::OnDblclkList() {
    OnLoad();
}
