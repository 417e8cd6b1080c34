// The main window: construction, exchange, enabling, shutdown and the window menu's commands.
#include "app/FernoDlg.h"

#include "log/LogDlg.h"
#include "platform/FileDialog.h"
#include "platform/FileTime.h"
#include "profiles/FtpHostsDlg.h"
#include "res/Strings.h"
#include "transfer/UploadWorker.h"
#include "watch/FileUpdateCheck.h"

using namespace platform;

namespace {

constexpr int IDI_PROGRAM = 128;
constexpr int IDI_FILE = 133;

// The controls that watching greys out, in the order they are switched.
constexpr int kSettingsControls[] = {1015, 1001, 1025, 1011, 1009, 1010, 1013, 1006, 1008};

} // namespace

CFernoDlg::CFernoDlg(CWnd* pParent) : CDialog(IDD, pParent) {
    m_hIcon = LoadIcon(IDI_PROGRAM);
    m_pLogDlg = std::make_unique<CLogDlg>(nullptr);
    m_pLogDlg->Create(CLogDlg::IDD, this);
    m_nFileCount = 0;
    m_pFileDlg = std::make_unique<CFileDialog>(res::kFileDialogFilter, this);
}

CFernoDlg::~CFernoDlg() = default;

const CMessageMap& CFernoDlg::GetMessageMap() const {
    static const CMessageMap map = {
        OnSysCommandMessage(&CFernoDlg::OnSysCommand),
        OnClicked(1001, &CFernoDlg::OnBrowse),
        OnClicked(1003, &CFernoDlg::OnStartWatch),
        OnClicked(1013, &CFernoDlg::OnSave),
        OnSizeMessage(&CFernoDlg::OnSize),
        OnTimerMessage(&CFernoDlg::OnTimer),
        OnUserMessage(WM_TRAYICON, &CFernoDlg::OnTrayIconMessage),
    };
    return map;
}

void CFernoDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, 1013, m_btnSave);
    DDX_Control(pDX, 1010, m_editUploadPath);
    DDX_Control(pDX, 1015, m_chkBinary);
    DDX_Control(pDX, 1011, m_chkPassive);
    DDX_Control(pDX, 1009, m_editPassword);
    DDX_Control(pDX, 1008, m_editUserName);
    DDX_Control(pDX, 1006, m_editServerName);
    DDX_Control(pDX, 1001, m_btnBrowse);
    DDX_Control(pDX, 1025, m_listFiles);
    DDX_Check(pDX, 1003, m_bWatching);
    DDX_Text(pDX, 1006, m_strServerName);
    DDX_Text(pDX, 1009, m_strPassword);
    DDX_Text(pDX, 1010, m_strUploadPath);
    DDX_Text(pDX, 1008, m_strUserName);
    DDX_Check(pDX, 1011, m_bPassive);
    DDX_Check(pDX, 1015, m_bBinary);
    DDX_Text(pDX, 1012, m_strLocalPath);
}

bool CFernoDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    InitWindowMenu();
    InitTrayRecord();
    m_imageList.Create(16, 16, ILC_COLOR8 | ILC_MASK, 1, 10);
    m_imageList.ReplaceIcon(-1, LoadIcon(IDI_FILE));
    return true;
}

void CFernoDlg::OnOK() {
    // Enter never closes the main window.
}

void CFernoDlg::EnableControls(bool bEnable) {
    for (const int nId : kSettingsControls) {
        CWnd control;
        control.Attach(GetDlgItem(nId));
        control.EnableWindow(bEnable);
    }
}

void CFernoDlg::PostNcDestroy() {
    // No stop line: the program ends. A running upload is abandoned within its wait, and no
    // change that comes meanwhile starts another pass.
    m_hChangeNotify.Close();
    EndUploads();
    FreeCheckers();
    m_pLogDlg.reset();
    CDialog::PostNcDestroy();
}

void CFernoDlg::OnSave() {
    // New and overwritten profiles hold what the user sees now, edits not yet used included.
    UpdateData(true);
    CFtpHostsDlg dlgHosts(nullptr);
    dlgHosts.m_mainFields = HostProfileFromFields(*this);
    dlgHosts.m_pLog = m_pLogDlg.get();
    dlgHosts.m_loadIntoMain = [this](const CHostProfile& profile) {
        SetFieldsFromHostProfile(profile, *this);
        UpdateData(false);
        SetFilesToListCtrl();
    };
    dlgHosts.DoModal();
    UpdateData(false);
}
