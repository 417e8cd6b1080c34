// The main window: the settings fields, the watched file set and the watch toggle.
#pragma once

#include "app/CertificateQuestionBox.h"
#include "platform/ChangeSignal.h"
#include "watch/WatchedNames.h"

#include <QDialog>
#include <QIcon>
#include <QTimer>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class CLogDlg;
class CFileUpdateCheck;
class CUploadWorker;

namespace platform {
class CDirectoryHandle;
class CFileDialog;
} // namespace platform

namespace Ui {
class CFernoDlg;
}

// Shown by start-up and run by the application's event loop, not by exec(): hidden, it keeps
// running. Esc and the close box end it (finished), in every state; Enter never does.
class CFernoDlg : public QDialog {
    Q_OBJECT

public:
    static constexpr int kWatchPeriodMs = 250;
    // A change starts a pass once the directory has been quiet this long. An editor's save in
    // several steps (write a copy, rename it over, set its mode) runs them back to back, so they
    // give one upload; and 10 ms keeps save-to-stored beside an inotifywait + curl -T loop's
    // (bench/watch).
    static constexpr int kSettleMs = 10;
    // A directory that never falls quiet still gets a pass this long after its first change.
    static constexpr int kSettleCapMs = 250;

    explicit CFernoDlg(QWidget* pParent = nullptr);
    ~CFernoDlg() override;

    // true: the controls into the settings fields; false: the fields into the controls.
    void UpdateData(bool bSaveAndValidate = true);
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
    platform::CChangeSignal m_changeSignal;
    std::unique_ptr<CLogDlg> m_pLogDlg;
    int m_nFileCount = 0;
    // Shared with the uploads on the upload thread, which may outlast a stop by a moment.
    std::vector<std::shared_ptr<CFileUpdateCheck>> m_checkers;
    std::unique_ptr<platform::CFileDialog> m_pFileDlg;
    int m_bWatching = 0;
    std::string m_strServerName;
    std::string m_strPassword;
    std::string m_strUploadPath;
    std::string m_strUserName;
    int m_bPassive = 1;
    int m_bBinary = 1;
    std::string m_strLocalPath;
    QIcon m_programIcon;
    // Asks about a server certificate that does not verify, for every checker.
    CCertificateQuestionBox m_certificateQuestion;

public slots:
    // Ends the window's run; the shutdown steps run first.
    void done(int nResult) override;

protected:
    // The shutdown: the watching ends without a stop line, the checkers and the log popup go.
    virtual void ShutDown();

    void keyPressEvent(QKeyEvent* pEvent) override;

    // The watch timer's tick and the end of a change's settle time.
    void OnWatchTick();
    void OnSettled();

private slots:
    void OnBrowse();
    void OnStartWatch();
    void OnSave();

private:
    // The file dialog's choice as names, or a message why it cannot be taken.
    bool TakeChosenFiles(std::string& strDirectory, std::vector<std::string>& names);
    void StopWatching();
    void StartWatching();
    void EndUploads();
    void OnChangeSignal();
    void OnDirectoryEvent(platform::CChangeSignal::DirectoryEvent nEvent);
    void RunPass();
    void OnPassDone();

    std::unique_ptr<Ui::CFernoDlg> ui;
    QTimer m_watchTimer;
    QTimer m_settleTimer;
    bool m_bShutDown = false;
    bool m_bInPass = false; // a pass's uploads run on the upload thread
    // The checkers by their file's name, and whether the next pass tests every file.
    CWatchedNames m_watchedNames;
    bool m_bFullPass = false;
    // A change came and its settle time runs; the first change's time bounds it.
    bool m_bSettling = false;
    std::chrono::steady_clock::time_point m_tFirstChange;
    // The directory went or came back: its handle is opened again before the next pass.
    bool m_bDirectoryStale = false;
    // The watched directory, held open for the checkers while watching.
    std::unique_ptr<platform::CDirectoryHandle> m_pDirectory;
    // The thread of the uploads, while watching.
    std::unique_ptr<CUploadWorker> m_pUploadWorker;
};
