// The main window's watching: the toggle that starts and stops it, and the polling timer.
#include "app/FernoDlg.h"

#include "app/UploadPath.h"
#include "log/Format.h"
#include "log/LogDlg.h"
#include "platform/MessageBox.h"
#include "platform/Sound.h"
#include "res/Strings.h"
#include "watch/FileUpdateCheck.h"

using namespace platform;

void CFernoDlg::OnStartWatch() {
    UpdateData(true);
    m_strUploadPath = uploadpath::Normalise(m_strUploadPath);
    if (m_bWatching == 0) {
        StopWatching();
    } else if (m_nFileCount < 1) {
        m_bWatching = 0;
        AfxMessageBox(res::kNoFilesSelected, MB_ICONWARNING);
    } else {
        StartWatching();
    }
    UpdateData(false);
}

void CFernoDlg::StopWatching() {
    m_hChangeNotify.Close();
    KillTimer(kWatchTimerId);
    FreeCheckers();
    m_pLogDlg->AddLog(res::kWatchStopped);
    EnableControls(true);
}

void CFernoDlg::StartWatching() {
    FreeCheckers();
    m_ppCheckers.reserve(static_cast<std::size_t>(m_nFileCount));
    const bool bSignalOpen = m_hChangeNotify.Open(m_strLocalPath);

    std::string strWatchDirectory = m_strLocalPath;
    if (strWatchDirectory.empty() || strWatchDirectory.back() != '/')
        strWatchDirectory.push_back('/');

    FTPINFORMATIONS ftpInfo;
    ftpInfo.strServerName = m_strServerName;
    ftpInfo.strUserName = m_strUserName;
    ftpInfo.strPassword = m_strPassword;
    ftpInfo.strUploadPath = m_strUploadPath;
    ftpInfo.bBinary = m_bBinary;
    ftpInfo.bPassive = m_bPassive;

    SF_SetToFirst();
    for (std::string strName = SF_GetNextFile(); !strName.empty(); strName = SF_GetNextFile()) {
        auto pChecker = std::make_unique<CFileUpdateCheck>();
        pChecker->m_pParentDlg = this;
        pChecker->m_pLogDlg = m_pLogDlg.get();
        pChecker->m_pCertificateQuestion = &m_certificateQuestion;
        pChecker->SetFileName(strWatchDirectory + strName);
        pChecker->m_ftpInfo = ftpInfo;
        m_ppCheckers.push_back(std::move(pChecker));
    }
    m_pLogDlg->AddLog(FormatText(res::kWatchStarted, static_cast<int>(m_ppCheckers.size())));
    // A watch that can never react must not look like a working one.
    if (!bSignalOpen)
        m_pLogDlg->AddLog(FormatText(res::kCannotWatchDirectory, m_strLocalPath.c_str(),
                                     m_hChangeNotify.GetLastErrorText().c_str()));
    SetTimer(kWatchTimerId, kWatchPeriodMs);
    EnableControls(false);
}

void CFernoDlg::OnTimer(std::uintptr_t nIdEvent) {
    // An upload blocks inside a pass; a tick that a message box or the log lets through then
    // must not start a second pass over the same checkers.
    if (nIdEvent != kWatchTimerId || m_bInPass || !m_hChangeNotify.IsSet())
        return;
    RunPass();
}

void CFernoDlg::RunPass() {
    m_bInPass = true;
    for (int i = 0; i < m_nFileCount && static_cast<std::size_t>(i) < m_ppCheckers.size(); ++i) {
        m_ppCheckers[static_cast<std::size_t>(i)]->OnFileChanged();
        m_hChangeNotify.ReArm();
    }
    m_bInPass = false;
}

void CFernoDlg::FreeCheckers() {
    m_ppCheckers.clear();
}
