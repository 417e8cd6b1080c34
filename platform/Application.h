// The application object: the settings root, start-up and the run of the main window.
#pragma once

namespace platform {

class CWinApp {
public:
    // pszAppName: the name the desktop shows for the program (captions, the tray item's title).
    explicit CWinApp(const char* pszAppName);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Start-up; the program ends when it returns.
    virtual bool InitInstance();

    // Every settings read and write below this maker key, then the program's name.
    void SetRegistryKey(const char* pszMakerKey);

    const char* const m_pszAppName;
};

// Makes the Qt application, runs InitInstance and ends the program.
int AfxWinMain(int argc, char** argv);

// Brings back the dialogs that are running modally, minimised or not, above their owners.
void RestoreModalWindows();

// Qt's application object with the program's name, fonts and quit rules, for start-up and tests.
void InitWidgetsApplication(const char* pszAppName = nullptr);

// The environment start-up sets before Qt's application object exists; public for tests.
// XDG_RUNTIME_DIR: without it Qt warns and guesses a directory in /tmp; a private one is made.
void PrepareRuntimeDirectory();
// QT_QPA_PLATFORM: in a Wayland session with an X server at hand, X11 (XWayland), so that the
// log popup is placed, stays on top and never takes the keyboard, and the tray works. The
// user's own choice is kept.
void PrepareWindowSystem();

} // namespace platform
