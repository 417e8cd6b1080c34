// The main window's watched file set: choosing the files and showing them in the list.
#include "app/FernoDlg.h"

#include "app/SelectedFiles.h"
#include "log/Format.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "platform/Sound.h"
#include "res/Icons.h"
#include "res/Strings.h"
#include "ui_FernoDlg.h"

using namespace platform;

namespace {

// Takes the files picked in the file dialog into the window's fields and shows them in the list.
// OnBrowse runs the dialog, TakeChosenFiles splits the paths into one common directory and bare
// names, and the joined names are walked again to fill the list. The walk's position is a member,
// so SF_SetToFirst has to come before a new walk. The settings fields change only once the whole
// choice has been accepted.
std::string DirectoryOf(const std::string& strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash + 1);
}

std::string NameOf(const std::string& strPath) {
    const std::size_t nSlash = strPath.rfind('/');
    return nSlash == std::string::npos ? strPath : strPath.substr(nSlash + 1);
}

} // namespace

void CFernoDlg::SF_SetToFirst() {
    m_nSFPos = 0;
}

std::string CFernoDlg::SF_GetNextFile() {
    // With "a|b||" the names start at 0 and 2, and the third call, from 4, gives "", which ends
    // the walk.
    return selectedfiles::GetNextFile(m_strSelectedFiles, m_nSFPos);
}

void CFernoDlg::SetFilesToListCtrl() {
    // Counted anew from the walk, so the count matches the rows when a loaded profile brought the
    // names too.
    m_nFileCount = 0;
    SF_SetToFirst();
    ui->fileList->clear();
    const QIcon fileIcon = res::LoadIcon(res::IDI_FILE);
    for (std::string strName = SF_GetNextFile(); !strName.empty(); strName = SF_GetNextFile()) {
        // The sorted list puts the item in its place itself.
        ui->fileList->insertItem(0, new QListWidgetItem(fileIcon, QString::fromStdString(strName)));
        ++m_nFileCount;
    }
}

bool CFernoDlg::TakeChosenFiles(std::string& strDirectory, std::vector<std::string>& names) {
    m_pFileDlg->RestartHandBack();
    std::optional<std::string> strFirst = m_pFileDlg->GetNextPathName();
    if (!strFirst || NameOf(*strFirst).empty()) {
        AfxMessageBox(res::kFileDialogNoChoice, MB_ICONERROR);
        return false;
    }
    strDirectory = DirectoryOf(*strFirst);
    // The first path only gave the directory; starting over puts its name through the same checks
    // as the rest.
    m_pFileDlg->RestartHandBack();
    while (std::optional<std::string> strPath = m_pFileDlg->GetNextPathName()) {
        std::string strName = NameOf(*strPath);
        // The string separates names with "|", so a name holding one cannot be kept.
        if (strName.find(selectedfiles::kSeparator) != std::string::npos) {
            AfxMessageBox(FormatText(res::kFileNameHasBar, strName.c_str()), MB_ICONERROR);
            return false;
        }
        // Only one directory is kept: after /srv/a.txt, a path /srv/sub/b.txt gives "/srv/sub/"
        // and refuses the whole choice.
        if (strName.empty() || DirectoryOf(*strPath) != strDirectory) {
            AfxMessageBox(res::kFileDialogNoChoice, MB_ICONERROR);
            return false;
        }
        names.push_back(std::move(strName));
    }
    return true;
}

void CFernoDlg::OnBrowse() {
    m_pFileDlg->m_strInitialDir = m_strLocalPath;
    if (m_pFileDlg->DoModal() != IDOK) {
        if (const unsigned nCode = m_pFileDlg->CommDlgExtendedError(); nCode != 0)
            AfxMessageBox(FormatText(res::kFileDialogFailed, nCode), MB_ICONERROR);
        return;
    }
    std::string strDirectory;
    std::vector<std::string> names;
    if (!TakeChosenFiles(strDirectory, names))
        return;
    // Edits made in the boxes so far survive the write-back below.
    UpdateData(true);
    // Must follow UpdateData(true), which reads the old directory back from the label into this
    // field.
    m_strLocalPath = strDirectory;
    m_strSelectedFiles = selectedfiles::Join(names);
    m_nFileCount = static_cast<int>(names.size());
    SetFilesToListCtrl();
    UpdateData(false);
}
