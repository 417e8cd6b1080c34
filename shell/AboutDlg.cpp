// The About box: everything it shows comes from its template.
#include "shell/AboutDlg.h"

CAboutDlg::CAboutDlg() : CDialog(IDD, nullptr) {}
