// The main window's watching: the toggle that starts and stops it, the change signal that starts
// a pass, and the pass whose uploads run on the upload thread.
#include "app/FernoDlg.h"

#include "app/UploadPath.h"
#include "log/Format.h"
#include "log/LogDlg.h"
#include "platform/FileTime.h"
#include "platform/MessageBox.h"
#include "platform/Sound.h"
#include "res/Strings.h"
#include "transfer/UploadWorker.h"
#include "watch/FileUpdateCheck.h"
#include "widgets/TimerHold.h"

#include <algorithm>
#include <utility>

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
    m_changeSignal.Close();
    m_watchTimer.stop();
    // The running upload's cancelled line comes before the stop line.
    EndUploads();
    FreeCheckers();
    m_pLogDlg->AddLog(res::kWatchStopped);
    EnableControls(true);
}

void CFernoDlg::EndUploads() {
    m_settleTimer.stop();
    m_bSettling = false;
    // The worker's end abandons a running upload and hands its last lines over first.
    m_pUploadWorker.reset();
    m_bInPass = false;
}

void CFernoDlg::StartWatching() {
    // A line per file and the start line, shown together once all are logged.
    const CLogDlg::CBatch logBatch(*m_pLogDlg);
    FreeCheckers();
    m_checkers.reserve(static_cast<std::size_t>(m_nFileCount));
    const bool bSignalOpen = m_changeSignal.Open(m_strLocalPath);
    m_changeSignal.SetOnChange([this] { OnChangeSignal(); });
    m_changeSignal.SetOnDirectoryEvent(
        [this](CChangeSignal::DirectoryEvent nEvent) { OnDirectoryEvent(nEvent); });
    m_pDirectory = std::make_unique<CDirectoryHandle>();
    m_pDirectory->Open(m_strLocalPath);
    m_bDirectoryStale = false;
    m_pUploadWorker = std::make_unique<CUploadWorker>(*m_pLogDlg, m_certificateQuestion);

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
        auto pChecker = std::make_shared<CFileUpdateCheck>();
        // Its watch line is written here, before the start line; from then on it speaks from
        // the upload thread.
        pChecker->m_pLogDlg = m_pLogDlg.get();
        pChecker->m_pDirectory = m_pDirectory.get();
        pChecker->SetFileName(strWatchDirectory + strName);
        pChecker->m_ftpInfo = ftpInfo;
        m_pUploadWorker->Attach(*pChecker);
        m_watchedNames.Add(strName);
        m_checkers.push_back(std::move(pChecker));
    }
    m_pLogDlg->AddLog(FormatText(res::kWatchStarted, static_cast<int>(m_checkers.size())));
    // A watch that can never react must not look like a working one.
    if (!bSignalOpen)
        m_pLogDlg->AddLog(FormatText(res::kCannotWatchDirectory, m_strLocalPath.c_str(),
                                     m_changeSignal.GetLastErrorText().c_str()));
    m_watchTimer.start();
    EnableControls(false);
}

void CFernoDlg::OnSettled() {
    // Held while a window waits for the window system: the pass comes a moment later.
    if (CTimerHold::IsHeld()) {
        m_settleTimer.start(kSettleMs);
        return;
    }
    m_settleTimer.stop();
    m_bSettling = false;
    RunPass();
}

void CFernoDlg::OnWatchTick() {
    if (!CTimerHold::IsHeld() && !m_bSettling && !m_bInPass && m_changeSignal.IsSet()) {
        // The net beneath the change signal's own notice, which a test of the signal elsewhere
        // may have taken; the change settles the same way, and, something having gone unseen,
        // its pass tests every file.
        m_bFullPass = true;
        OnChangeSignal();
    }
}

void CFernoDlg::OnChangeSignal() {
    const auto tNow = std::chrono::steady_clock::now();
    if (!m_bSettling) {
        m_bSettling = true;
        m_tFirstChange = tNow;
    }
    // Every further change restarts the settle, but never past the cap after the first.
    const auto nWaitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(tNow - m_tFirstChange).count();
    const long long nLeftMs = static_cast<long long>(kSettleCapMs) - nWaitedMs;
    m_settleTimer.start(static_cast<int>(std::clamp<long long>(nLeftMs, 0, kSettleMs)));
}

void CFernoDlg::OnDirectoryEvent(CChangeSignal::DirectoryEvent nEvent) {
    m_bDirectoryStale = true;
    switch (nEvent) {
    case CChangeSignal::DirectoryEvent::Gone:
        m_pLogDlg->AddLog(FormatText(res::kDirectoryGone, m_strLocalPath.c_str()));
        break;
    case CChangeSignal::DirectoryEvent::ParentGone:
        m_pLogDlg->AddLog(
            FormatText(res::kParentDirectoryGone, m_changeSignal.GetParentPath().c_str()));
        break;
    case CChangeSignal::DirectoryEvent::Back:
        m_pLogDlg->AddLog(FormatText(res::kDirectoryBack, m_strLocalPath.c_str()));
        break;
    }
}

void CFernoDlg::RunPass() {
    // Passes never overlap: a change during this one keeps the signal set for the next.
    if (m_bInPass || !m_pUploadWorker || !m_changeSignal.IsSet())
        return;
    // Cleared before the pass, not after each checker: what comes later sets it again, and a
    // checker still to come sees that change in this pass already.
    const CChangeSignal::Changes changes = m_changeSignal.ReArm();
    bool bAll = changes.bAll || std::exchange(m_bFullPass, false);
    if (m_bDirectoryStale) {
        // A replaced directory is a new one; while it is missing, every file reads as missing.
        m_bDirectoryStale = false;
        bAll = true;
        if (!m_pDirectory->Open(m_strLocalPath))
            m_pDirectory->Close();
    }
    // The change tests run here, one fstatat each on the held directory, of the files the
    // changes named: one after a save, whatever the number watched (a test of every file takes
    // about 25 ms at 10,000 files and 105 ms at 50,000, bench/watch). Only the uploads go to the
    // upload thread.
    const std::size_t nCount =
        std::min(static_cast<std::size_t>(std::max(m_nFileCount, 0)), m_checkers.size());
    auto pChanged = std::make_shared<CUploadWorker::Checkers>();
    const auto TestChecker = [&](std::size_t i) {
        if (m_checkers[i]->TakeChange())
            pChanged->push_back(m_checkers[i]);
    };
    if (bAll) {
        for (std::size_t i = 0; i < nCount; ++i)
            TestChecker(i);
    } else {
        for (const std::size_t i : m_watchedNames.Named(changes.names, nCount))
            TestChecker(i);
    }
    if (!pChanged->empty())
        m_bInPass = m_pUploadWorker->StartUploads(std::move(pChanged), [this] { OnPassDone(); });
}

void CFernoDlg::OnPassDone() {
    m_bInPass = false;
    // Changes that came during the pass start the next one the usual way.
    if (m_bWatching != 0 && m_changeSignal.IsSet())
        OnChangeSignal();
}

void CFernoDlg::FreeCheckers() {
    m_checkers.clear();
    m_watchedNames.Clear();
    m_bFullPass = false;
}
