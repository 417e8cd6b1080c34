// The host profiles dialog: new, overwrite, load and remove, each stored at once.
#include "profiles/FtpHostsDlg.h"

#include "log/LogSink.h"
#include "platform/MessageBox.h"
#include "platform/PrivateFile.h"
#include "platform/Sound.h"
#include "profiles/HostNameDlg.h"
#include "ui_FtpHostsDlg.h"
#include "widgets/AccessibleWidgets.h"
#include "widgets/IconicRestore.h"

#include <QTimer>

using namespace platform;

CFtpHostsDlg::CFtpHostsDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::CFtpHostsDlg>()) {
    InstallAccessibleWidgets();
    ui->setupUi(this);
    // It blocks its owners only: blocking the whole program would block the tray icon's window
    // too, and a click on the icon could not bring back a main window minimised meanwhile.
    if (pParent != nullptr)
        setWindowModality(Qt::WindowModal);
    m_listHosts = ui->hostList;
    connect(ui->newButton, &QPushButton::clicked, this, &CFtpHostsDlg::OnNew);
    connect(ui->overwriteButton, &QPushButton::clicked, this, &CFtpHostsDlg::OnSave);
    connect(ui->loadButton, &QPushButton::clicked, this, &CFtpHostsDlg::OnLoad);
    connect(ui->removeButton, &QPushButton::clicked, this, &CFtpHostsDlg::OnRemove);
    connect(ui->hostList, &QListWidget::itemDoubleClicked, this, &CFtpHostsDlg::OnDblclkList);
    connect(ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    new CIconicRestore(this);
}

CFtpHostsDlg::~CFtpHostsDlg() {
    WipeBytes(m_mainFields.m_strPassword);
}

void CFtpHostsDlg::showEvent(QShowEvent* pEvent) {
    QDialog::showEvent(pEvent);
    if (m_bFilled)
        return;
    m_bFilled = true;
    // The focus is on the list, no line selected.
    LoadListFromReg();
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
    m_listHosts->clear();
    CHostProfileStore store = Store();
    m_shownNames = store.ReadNameList();
    for (const std::string& strName : m_shownNames)
        m_listHosts->addItem(QString::fromStdString(strName));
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
    const int nIndex = m_listHosts->SelectedRow();
    if (nIndex < 0)
        MessageBeep(MB_ICONWARNING);
    return nIndex;
}

void CFtpHostsDlg::OnNew() {
    CHostNameDlg dlgName(this);
    if (dlgName.exec() != QDialog::Accepted)
        return;
    SaveMainToReg(dlgName.m_strHostName, m_nHostCount);
    // After a failure too: the list shows what the file holds.
    LoadListFromReg();
}

void CFtpHostsDlg::OnSave() {
    const int nIndex = SelectedIndexOrBeep();
    if (nIndex < 0)
        return;
    // The name the line shows is the name the profile keeps, and the store checks that the file
    // still holds it there.
    SaveMainToReg(m_shownNames.at(static_cast<std::size_t>(nIndex)), nIndex);
    LoadListFromReg();
}

void CFtpHostsDlg::OnLoad() {
    const int nIndex = SelectedIndexOrBeep();
    if (nIndex < 0)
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
    QTimer::singleShot(0, this, &QWidget::close);
}

void CFtpHostsDlg::OnRemove() {
    const int nIndex = SelectedIndexOrBeep();
    if (nIndex < 0)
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
