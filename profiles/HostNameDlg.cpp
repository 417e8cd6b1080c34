// The host name dialog.
#include "profiles/HostNameDlg.h"

#include "ui_HostNameDlg.h"
#include "widgets/AccessibleWidgets.h"
#include "widgets/IconicRestore.h"

CHostNameDlg::CHostNameDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      ui(std::make_unique<Ui::CHostNameDlg>()) {
    InstallAccessibleWidgets();
    ui->setupUi(this);
    // It blocks its owners only: blocking the whole program would block the tray icon's window
    // too, and a click on the icon could not bring back a main window minimised meanwhile.
    if (pParent != nullptr)
        setWindowModality(Qt::WindowModal);
    ui->okButton->setEnabled(false);
    connect(ui->hostNameEdit, &QLineEdit::textChanged, this, &CHostNameDlg::OnChangeHostname);
    connect(ui->okButton, &QPushButton::clicked, this, &CHostNameDlg::accept);
    connect(ui->cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    new CIconicRestore(this);
}

CHostNameDlg::~CHostNameDlg() = default;

void CHostNameDlg::OnChangeHostname() {
    m_strHostName = ui->hostNameEdit->text().toStdString();
    // A name of blanks is a name: it is taken exactly as typed.
    ui->okButton->setEnabled(!m_strHostName.empty());
}

void CHostNameDlg::accept() {
    m_strHostName = ui->hostNameEdit->text().toStdString();
    QDialog::accept();
}
