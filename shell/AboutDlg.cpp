// The About box: everything it shows comes from its form.
#include "shell/AboutDlg.h"

#include "ui_AboutDlg.h"
#include "widgets/AccessibleWidgets.h"
#include "widgets/IconicRestore.h"

CAboutDlg::CAboutDlg(QWidget* pParent)
    : QDialog(pParent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::CAboutDlg>()) {
    InstallAccessibleWidgets();
    ui->setupUi(this);
    // It blocks its owners only: blocking the whole program would block the tray icon's window
    // too, and a click on the icon could not bring back a main window minimised meanwhile.
    if (pParent != nullptr)
        setWindowModality(Qt::WindowModal);
    connect(ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    new CIconicRestore(this);
}

CAboutDlg::~CAboutDlg() = default;
