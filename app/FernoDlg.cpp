// The main window: construction, exchange, enabling, keys and shutdown.
#include "app/FernoDlg.h"

#include "log/LogDlg.h"
#include "platform/FileDialog.h"
#include "profiles/FtpHostsDlg.h"
#include "res/Icons.h"
#include "res/Strings.h"
#include "transfer/UploadWorker.h"
#include "ui_FernoDlg.h"
#include "watch/FileUpdateCheck.h"
#include "widgets/AccessibleWidgets.h"

#include <QKeyEvent>

CFernoDlg::CFernoDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint),
      ui(std::make_unique<Ui::CFernoDlg>()) {
    m_programIcon = res::LoadIcon(res::IDI_PROGRAM);
    // The popup has no owner: it is neither hidden nor minimised with the window.
    m_pLogDlg = std::make_unique<CLogDlg>();
    m_nFileCount = 0;
    m_pFileDlg = std::make_unique<platform::CFileDialog>(res::kFileDialogFilter, this);
    InstallAccessibleWidgets();
    ui->setupUi(this);
    connect(ui->browseButton, &QPushButton::clicked, this, &CFernoDlg::OnBrowse);
    connect(ui->watchToggle, &QPushButton::clicked, this, &CFernoDlg::OnStartWatch);
    connect(ui->saveButton, &QPushButton::clicked, this, &CFernoDlg::OnSave);
    m_watchTimer.setInterval(kWatchPeriodMs);
    connect(&m_watchTimer, &QTimer::timeout, this, &CFernoDlg::OnWatchTick);
    m_settleTimer.setSingleShot(true);
    connect(&m_settleTimer, &QTimer::timeout, this, &CFernoDlg::OnSettled);
    setWindowIcon(m_programIcon);
    UpdateData(false);
    // The focus starts on the first tab stop.
    ui->browseButton->setFocus(Qt::TabFocusReason);
}

CFernoDlg::~CFernoDlg() {
    ShutDown();
}

void CFernoDlg::UpdateData(bool bSaveAndValidate) {
    if (bSaveAndValidate) {
        m_bWatching = ui->watchToggle->isChecked() ? 1 : 0;
        m_strServerName = ui->serverNameEdit->text().toStdString();
        m_strPassword = ui->passwordEdit->text().toStdString();
        m_strUploadPath = ui->uploadPathEdit->text().toStdString();
        m_strUserName = ui->userNameEdit->text().toStdString();
        m_bPassive = ui->passiveCheck->isChecked() ? 1 : 0;
        m_bBinary = ui->binaryCheck->isChecked() ? 1 : 0;
        m_strLocalPath = ui->localPathLabel->text().toStdString();
        return;
    }
    ui->watchToggle->setChecked(m_bWatching != 0);
    // A box whose text is already the field's keeps its cursor and undo history.
    const auto setText = [](QLineEdit* pEdit, const std::string& strText) {
        const QString text = QString::fromStdString(strText);
        if (pEdit->text() != text)
            pEdit->setText(text);
    };
    setText(ui->serverNameEdit, m_strServerName);
    setText(ui->passwordEdit, m_strPassword);
    setText(ui->uploadPathEdit, m_strUploadPath);
    setText(ui->userNameEdit, m_strUserName);
    ui->passiveCheck->setChecked(m_bPassive != 0);
    ui->binaryCheck->setChecked(m_bBinary != 0);
    ui->localPathLabel->SetPath(QString::fromStdString(m_strLocalPath));
}

void CFernoDlg::EnableControls(bool bEnable) {
    // In the order they are switched; the toggle, the labels and the group box stay as they are.
    const std::initializer_list<QWidget*> controls = {
        ui->binaryCheck,  ui->browseButton,   ui->fileList,
        ui->passiveCheck, ui->passwordEdit,   ui->uploadPathEdit,
        ui->saveButton,   ui->serverNameEdit, ui->userNameEdit};
    for (QWidget* pControl : controls)
        pControl->setEnabled(bEnable);
}

void CFernoDlg::keyPressEvent(QKeyEvent* pEvent) {
    const int nKey = pEvent->key();
    const bool bPlain = (pEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((nKey == Qt::Key_Return || nKey == Qt::Key_Enter) && bPlain) {
        // Enter presses the push button that has the focus, and does nothing elsewhere: the
        // window has no default button, and the toggle is pressed by Space only.
        auto* pButton = qobject_cast<QPushButton*>(focusWidget());
        if (pButton != nullptr && !pButton->isCheckable() && pButton->isEnabled())
            pButton->click();
        return;
    }
    QDialog::keyPressEvent(pEvent);
}

void CFernoDlg::done(int nResult) {
    ShutDown();
    QDialog::done(nResult);
}

void CFernoDlg::ShutDown() {
    if (m_bShutDown)
        return;
    m_bShutDown = true;
    // No stop line: the program ends. A running upload is abandoned within its wait, and no
    // change that comes meanwhile starts another pass.
    m_watchTimer.stop();
    m_changeSignal.Close();
    EndUploads();
    FreeCheckers();
    m_pLogDlg.reset();
}

void CFernoDlg::OnSave() {
    // New and overwritten profiles hold what the user sees now, edits not yet used included.
    UpdateData(true);
    CFtpHostsDlg dlgHosts(this);
    dlgHosts.m_mainFields = HostProfileFromFields(*this);
    dlgHosts.m_pLog = m_pLogDlg.get();
    dlgHosts.m_loadIntoMain = [this](const CHostProfile& profile) {
        SetFieldsFromHostProfile(profile, *this);
        UpdateData(false);
        SetFilesToListCtrl();
    };
    dlgHosts.exec();
    UpdateData(false);
}
