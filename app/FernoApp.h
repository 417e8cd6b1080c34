// The application object: sets the settings root and runs the main window.
#pragma once

#include "platform/Application.h"

class CFernoApp : public platform::CWinApp {
public:
    CFernoApp();
    ~CFernoApp() override;
    bool InitInstance() override;
};

extern CFernoApp theApp;
