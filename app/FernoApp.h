// The application object: sets the settings root and runs the main window.
#pragma once

class CFernoDlg;

class CFernoApp {
public:
    // Start-up once Qt's application object exists: the program's name, fonts and translations,
    // and the settings root every settings read and write lands below.
    void InitInstance();
    // Shows the main window, made after InitInstance, and runs the application's event loop until
    // the window ends: the program's life. Returns the exit status.
    int Run(CFernoDlg& dlgMain);
};

extern CFernoApp theApp;

// Qt's application object with the program's name, fonts, translations and quit rules, for
// start-up and tests.
void InitWidgetsApplication(const char* pszAppName = nullptr);
