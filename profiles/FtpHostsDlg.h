// The host profiles dialog: the stored profiles' names and the commands that manage them.
#pragma once

#include "profiles/HostProfile.h"
#include "profiles/HostProfileStore.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CLogSink;
class CSelectingListWidget;

namespace Ui {
class CFtpHostsDlg;
}

// Every command is stored at once; closing the dialog neither commits nor undoes anything.
class CFtpHostsDlg : public QDialog {
    Q_OBJECT

public:
    explicit CFtpHostsDlg(QWidget* pParent = nullptr);
    ~CFtpHostsDlg() override;

    // Refills the list from the store; line i shows profile i. A file that cannot be read
    // whole gets its message here.
    void LoadListFromReg();
    // Writes the main window's settings fields as profile nIndex under the name: nIndex
    // m_nHostCount appends after the last profile the file holds, a lower one overwrites that
    // line if it still holds the name shown. False after the message.
    bool SaveMainToReg(const std::string& strName, int nIndex);

    int m_nHostCount = 0;
    // The opener's settings fields as they stood when the dialog was opened: what New and
    // Overwrite store.
    CHostProfile m_mainFields;
    // Puts a loaded profile into the opener's fields, shows them and refills its file list.
    std::function<void(const CHostProfile&)> m_loadIntoMain;
    // Where the store's lines and the failures go; may be none.
    CLogSink* m_pLog = nullptr;
    // The list of the profiles' names, line i showing profile i; never sorted.
    CSelectingListWidget* m_listHosts;

protected:
    // The list is filled when the dialog shows, once the opener has handed over its fields.
    void showEvent(QShowEvent* pEvent) override;

private slots:
    void OnNew();
    void OnSave();
    void OnLoad();
    void OnRemove();
    void OnDblclkList();

private:
    CHostProfileStore Store() const;
    // The selected line's index, or -1 after the warning beep.
    int SelectedIndexOrBeep();
    // The store's problem as a message box and a log line, when it has one.
    void ReportProblem(const CHostProfileStore& store);

    // LoadListFromReg without forgetting what the command before it said.
    void RefillList();

    std::unique_ptr<Ui::CFtpHostsDlg> ui;
    std::vector<std::string> m_shownNames;
    std::string m_strJustSaid;
    bool m_bFilled = false;
};
