// The About box: program icon, name and version, credits, OK.
#pragma once

#include "platform/Dialog.h"

class CAboutDlg : public platform::CDialog {
public:
    static constexpr int IDD = 100;
    CAboutDlg();
};
