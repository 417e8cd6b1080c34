// The main window: the settings fields, the watched file set and the watch toggle.
#pragma once

#include "app/CertificateQuestionBox.h"
#include "platform/ChangeSignal.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/TrayIcon.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class CLogDlg;
class CFileUpdateCheck;
class CFtpHostsDlg;
class CUploadWorker;

namespace platform {
class CDirectoryHandle;
class CFileDialog;
} // namespace platform

class CFernoDlg : public platform::CDialog {
public:
    static constexpr int IDD = 102;
    static constexpr unsigned kWatchTimerId = 100;
    static constexpr unsigned kWatchPeriodMs = 250;
    // A change starts a pass once the directory has been quiet this long. An editor's save in
    // several steps (write a copy, rename it over, set its mode) runs them back to back, so they
    // give one upload; and 10 ms keeps save-to-stored beside an inotifywait + curl -T loop's
    // (bench/watch).
    static constexpr unsigned kSettleTimerId = 101;
    static constexpr unsigned kSettleMs = 10;
    // A directory that never falls quiet still gets a pass this long after its first change.
    static constexpr unsigned kSettleCapMs = 250;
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
    // True while a pass's uploads run on the upload thread, until their last line has reached
    // the log.
    bool IsPassRunning() const { return m_bInPass; }

    int m_nSFPos = 0;
    std::string m_strSelectedFiles;
    platform::CImageList m_imageList;
    platform::CChangeSignal m_hChangeNotify;
    platform::CTrayIcon m_nid;
    std::unique_ptr<CLogDlg> m_pLogDlg;
    int m_nFileCount = 0;
    // Shared with the uploads on the upload thread, which may outlast a stop by a moment.
    std::vector<std::shared_ptr<CFileUpdateCheck>> m_ppCheckers;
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
    void EndUploads();
    void OnChangeSignal();
    void OnDirectoryEvent(platform::CChangeSignal::DIRECTORYEVENT nEvent);
    void RunPass();
    void OnPassDone();

    bool m_bInPass = false; // a pass's uploads run on the upload thread
    // A change came and its settle time runs (timer 101); the first change's time bounds it.
    bool m_bSettling = false;
    std::chrono::steady_clock::time_point m_tFirstChange;
    // The directory went or came back: its handle is opened again before the next pass.
    bool m_bDirectoryStale = false;
    // The watched directory, held open for the checkers while watching.
    std::unique_ptr<platform::CDirectoryHandle> m_pDirectory;
    // The thread of the uploads, while watching.
    std::unique_ptr<CUploadWorker> m_pUploadWorker;
};
