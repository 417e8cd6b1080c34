// The application object: the settings root, start-up and the run of the main window.
#pragma once

#include <string>

namespace platform {

class CWnd;

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // Start-up; the program ends when it returns.
    virtual bool InitInstance();

    // Every settings read and write below this maker key, then the program's name.
    void SetRegistryKey(const char* pszMakerKey);

    CWnd* m_pMainWnd = nullptr;
};

// The one application object of the program.
CWinApp* AfxGetApp();

// Makes the Qt application, runs InitInstance and ends the program.
int AfxWinMain(int argc, char** argv);

// Qt's application object with the program's fonts and quit rules, for start-up and for tests.
void InitWidgetsApplication();

} // namespace platform
