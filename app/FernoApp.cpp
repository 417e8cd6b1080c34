// Start-up: the settings root, then the main window's modal run, which is the program's life.
#include "app/FernoApp.h"

#include "app/FernoDlg.h"
#include "res/Strings.h"

CFernoApp::CFernoApp() = default;
CFernoApp::~CFernoApp() = default;

bool CFernoApp::InitInstance() {
    // Qt widgets need no control-container or 3D-look set-up before the first dialog.
    SetRegistryKey(res::kMakerKey);
    CFernoDlg dlg(nullptr);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}
