// The host profiles dialog: the stored profiles' names and the commands that manage them.
#pragma once

#include "platform/Dialog.h"
#include "profiles/HostProfileStore.h"

#include <string>

class CFernoDlg;

class CFtpHostsDlg : public platform::CDialog {
public:
    static constexpr int IDD = 130;

    explicit CFtpHostsDlg(platform::CWnd* pParent = nullptr);
    ~CFtpHostsDlg() override;

    // Refills the list from the store; line i shows profile i.
    void LoadListFromReg();
    // Writes the main window's settings fields as profile nIndex under the name.
    void SaveMainToReg(const std::string& strName, int nIndex);

    int m_nHostCount = 0;
    CFernoDlg* m_pMainDlg = nullptr;
    platform::CListBox m_listHosts;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(platform::CDataExchange* pDX) override;
    const platform::CMessageMap& GetMessageMap() const override;

    void OnNew();
    void OnSave();
    void OnLoad();
    void OnRemove();
    void OnDblclkList();

private:
    CHostProfileStore Store() const;
    // The selected line's index, or -1 after the warning beep.
    int SelectedIndexOrBeep();
};
