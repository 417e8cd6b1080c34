// The file-open dialog for choosing watched files, and the seam that answers it in tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace platform {

// What a run of the dialog gave: OK with the chosen full paths in the dialog's order, a cancel,
// or a failure with a code.
struct CFileDialogResult {
    int nResult = 2; // IDOK or IDCANCEL
    std::vector<std::string> paths;
    unsigned nErrorCode = 0; // nonzero when the dialog failed rather than was cancelled
};

class CFileDialog {
public:
    // An open dialog for several existing files, with one filter matching every file.
    CFileDialog(std::string strFilterName, QWidget* pParent);

    int DoModal();
    unsigned CommDlgExtendedError() const { return m_last.nErrorCode; }
    // The chosen full paths one by one, in the dialog's order.
    void RestartHandBack() { m_nHandBack = 0; }
    std::optional<std::string> GetNextPathName();

    std::string m_strInitialDir;

private:
    // The dialog itself; Qt writes its history when the dialog goes, at the end of this call.
    int RunDialog(QWidget* pOwner);

    std::string m_strFilterName;
    QWidget* m_pParent;
    CFileDialogResult m_last;
    std::size_t m_nHandBack = 0;
};

// While set, the dialog is not shown: the function gets the initial directory and gives the
// result. Tests use it so that no dialog ever blocks them.
void SetFileDialogAnswerer(std::function<CFileDialogResult(const std::string&)> answerer);

} // namespace platform
