// The host name dialog: asks for the name of a new profile; OK only with at least one character.
#pragma once

#include "platform/Dialog.h"

#include <string>

class CHostNameDlg : public platform::CDialog {
public:
    static constexpr int IDD = 131;

    explicit CHostNameDlg(platform::CWnd* pParent = nullptr);

    platform::CButton m_btnOK;
    std::string m_strHostName;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(platform::CDataExchange* pDX) override;
    const platform::CMessageMap& GetMessageMap() const override;

    void OnChangeHostname();
};
