// The main window: the settings fields, the watched file set and the watch toggle.
#pragma once

#include "app/CertificateQuestionBox.h"
#include "platform/ChangeSignal.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/TrayIcon.h"

#include <memory>
#include <string>
#include <vector>

class CLogDlg;
class CFileUpdateCheck;
class CFtpHostsDlg;

namespace platform {
class CFileDialog;
} // namespace platform

class CFernoDlg : public platform::CDialog {
public:
    static constexpr int IDD = 102;
    static constexpr unsigned kWatchTimerId = 100;
    static constexpr unsigned kWatchPeriodMs = 250;
    static constexpr unsigned WM_TRAYICON = platform::WM_USER + 3;
    static constexpr unsigned IDM_ABOUTBOX = 16;

    explicit CFernoDlg(platform::CWnd* pParent = nullptr);
    ~CFernoDlg() override;

    // Greys the settings controls out (false) or back in (true); the toggle stays usable.
    void EnableControls(bool bEnable);
    void SetFilesToListCtrl();
    void SF_SetToFirst();
    std::string SF_GetNextFile();
    void FreeCheckers();

    int m_nSFPos = 0;
    std::string m_strSelectedFiles;
    platform::CImageList m_imageList;
    platform::CChangeSignal m_hChangeNotify;
    platform::CTrayIcon m_nid;
    std::unique_ptr<CLogDlg> m_pLogDlg;
    int m_nFileCount = 0;
    std::vector<std::unique_ptr<CFileUpdateCheck>> m_ppCheckers;
    std::unique_ptr<platform::CFileDialog> m_pFileDlg;
    platform::CButton m_btnSave;
    platform::CEdit m_editUploadPath;
    platform::CButton m_chkBinary;
    platform::CButton m_chkPassive;
    platform::CEdit m_editPassword;
    platform::CEdit m_editUserName;
    platform::CEdit m_editServerName;
    platform::CButton m_btnBrowse;
    platform::CListCtrl m_listFiles;
    int m_bWatching = 0;
    std::string m_strServerName;
    std::string m_strPassword;
    std::string m_strUploadPath;
    std::string m_strUserName;
    int m_bPassive = 1;
    int m_bBinary = 1;
    std::string m_strLocalPath;
    platform::HICON m_hIcon = nullptr;
    // Asks about a server certificate that does not verify, for every checker.
    CCertificateQuestionBox m_certificateQuestion;

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void DoDataExchange(platform::CDataExchange* pDX) override;
    void PostNcDestroy() override;
    const platform::CMessageMap& GetMessageMap() const override;

    void OnBrowse();
    void OnStartWatch();
    void OnSave();
    void OnTimer(std::uintptr_t nIdEvent);
    void OnSize(unsigned nType, int cx, int cy);
    void OnSysCommand(unsigned nId, std::intptr_t lParam);
    std::intptr_t OnTrayIconMessage(std::uintptr_t wParam, std::intptr_t lParam);

private:
    void InitWindowMenu();
    void InitTrayRecord();
    void RestoreFromTray();
    // The file dialog's choice as names, or a message why it cannot be taken.
    bool TakeChosenFiles(std::string& strDirectory, std::vector<std::string>& names);
    void StopWatching();
    void StartWatching();
    void RunPass();

    bool m_bInPass = false; // a pass of the watch timer is running
};
