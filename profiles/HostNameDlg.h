// The host name dialog: asks for the name of a new profile; OK only with at least one character.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

namespace Ui {
class CHostNameDlg;
}

// No close box; OK (the default button) is greyed out while the name is empty, so Enter cannot
// accept an empty name either.
class CHostNameDlg : public QDialog {
    Q_OBJECT

public:
    explicit CHostNameDlg(QWidget* pParent = nullptr);
    ~CHostNameDlg() override;

    // The name exactly as typed, blanks included.
    std::string m_strHostName;

public slots:
    void accept() override;

private slots:
    void OnChangeHostname();

private:
    std::unique_ptr<Ui::CHostNameDlg> ui;
};
