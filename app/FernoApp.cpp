// Start-up: the settings root, then the main window's modal run, which is the program's life.
#include "app/FernoApp.h"

#include "app/FernoDlg.h"
#include "res/Strings.h"

CFernoApp::CFernoApp() : CWinApp(res::kAppName) {}
CFernoApp::~CFernoApp() = default;

bool CFernoApp::InitInstance() {
    SetRegistryKey(res::kMakerKey);
    CFernoDlg dlg(nullptr);
    dlg.DoModal();
    return false;
}
