// The host profiles dialog: new, overwrite, load and remove, each stored at once.
#include "profiles/FtpHostsDlg.h"

#include "log/LogSink.h"
#include "platform/MessageBox.h"
#include "platform/PrivateFile.h"
#include "platform/Sound.h"
#include "profiles/HostNameDlg.h"

using namespace platform;

CFtpHostsDlg::CFtpHostsDlg(CWnd* pParent) : CDialog(IDD, pParent) {}

CFtpHostsDlg::~CFtpHostsDlg() {
    WipeBytes(m_mainFields.m_strPassword);
}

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
    return CHostProfileStore(m_pLog);
}

void CFtpHostsDlg::ReportProblem(const CHostProfileStore& store) {
    // A failed command refills the list at once, and the same reason is said once.
    if (store.Problem().empty() || store.Problem() == m_strJustSaid)
        return;
    m_strJustSaid = store.Problem();
    if (m_pLog != nullptr)
        m_pLog->AddLog(store.Problem());
    AfxMessageBox(store.Problem(), MB_ICONWARNING);
}

void CFtpHostsDlg::LoadListFromReg() {
    RefillList();
    m_strJustSaid.clear();
}

void CFtpHostsDlg::RefillList() {
    m_listHosts.ResetContent();
    CHostProfileStore store = Store();
    m_shownNames = store.ReadNameList();
    for (const std::string& strName : m_shownNames)
        m_listHosts.AddString(strName);
    m_nHostCount = static_cast<int>(m_shownNames.size());
    ReportProblem(store);
}

bool CFtpHostsDlg::SaveMainToReg(const std::string& strName, int nIndex) {
    m_strJustSaid.clear();
    CHostProfileStore store = Store();
    const bool bStored = nIndex >= m_nHostCount
                             ? store.AppendProfile(strName, m_mainFields)
                             : store.OverwriteShownProfile(nIndex, strName, m_mainFields);
    ReportProblem(store);
    return bStored;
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
    // After a failure too: the list shows what the file holds.
    LoadListFromReg();
}

void CFtpHostsDlg::OnSave() {
    const int nIndex = SelectedIndexOrBeep();
    if (nIndex == LB_ERR)
        return;
    // The name the line shows is the name the profile keeps, and the store checks that the file
    // still holds it there.
    SaveMainToReg(m_shownNames.at(static_cast<std::size_t>(nIndex)), nIndex);
    LoadListFromReg();
}

void CFtpHostsDlg::OnLoad() {
    const int nIndex = SelectedIndexOrBeep();
    if (nIndex == LB_ERR)
        return;
    m_strJustSaid.clear();
    CHostProfileStore store = Store();
    CHostProfile profile;
    if (!store.ReadShownProfile(nIndex, m_shownNames.at(static_cast<std::size_t>(nIndex)),
                                profile)) {
        ReportProblem(store);
        LoadListFromReg();
        return;
    }
    if (m_loadIntoMain)
        m_loadIntoMain(profile);
    WipeBytes(profile.m_strPassword);
    // Closed once this handler has returned, as the close box would.
    PostMessage(WM_CLOSE);
}

void CFtpHostsDlg::OnRemove() {
    const int nIndex = SelectedIndexOrBeep();
    if (nIndex == LB_ERR)
        return;
    m_strJustSaid.clear();
    CHostProfileStore store = Store();
    store.RemoveShownProfile(nIndex, m_shownNames.at(static_cast<std::size_t>(nIndex)));
    ReportProblem(store);
    LoadListFromReg();
}

void CFtpHostsDlg::OnDblclkList() {
    OnLoad();
}
