// The About box: program icon, name and version, credits, OK.
#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class CAboutDlg;
}

// Everything it shows comes from its form; OK and Enter accept, Esc and the close box reject.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* pParent = nullptr);
    ~CAboutDlg() override;

private:
    std::unique_ptr<Ui::CAboutDlg> ui;
};
