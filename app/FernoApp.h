// The application object: sets the settings root and runs the main window.
#pragma once

class CFernoApp {
public:
    // Start-up once Qt's application object exists: the settings root, then the main window,
    // shown and run by the application's event loop until it ends. Returns the exit status.
    int InitInstance();
};

extern CFernoApp theApp;

// Qt's application object with the program's name, fonts, translations and quit rules, for
// start-up and tests.
void InitWidgetsApplication(const char* pszAppName = nullptr);
