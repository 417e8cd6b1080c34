// The file-open dialog over QFileDialog.
#include "platform/FileDialog.h"

#include "platform/MessageBox.h"
#include "platform/PrivateFile.h"

#include <QApplication>
#include <QFileDialog>
#include <QStandardPaths>

namespace platform {
namespace {

std::function<CFileDialogResult(const std::string&)>& Answerer() {
    static std::function<CFileDialogResult(const std::string&)> answerer;
    return answerer;
}

// Qt's file dialog keeps its history (the folders the user visited) and its last folder in
// QtProject.conf, written when the dialog goes, with the umask's mode (0644 as a rule). Made
// private before the dialog runs (Qt's rewrite keeps an existing file's mode) and after it (a
// file Qt made anew). Failures leave the file as Qt writes it: a cosmetic loss, never a lost
// choice of files.
std::string GetQtSettingsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
           "/QtProject.conf";
}

void MakeQtSettingsPrivate() {
    const std::string strPath = GetQtSettingsPath();
    if (MakePrivateDirectories(GetParentDirectory(strPath)) != 0)
        return;
    if (WriteNewPrivateFile(strPath, {}) != 0)
        NarrowToOwner(strPath);
}

} // namespace

CFileDialog::CFileDialog(std::string strFilterName, QWidget* pParent)
    : m_strFilterName(std::move(strFilterName)), m_pParent(pParent) {}

int CFileDialog::DoModal() {
    m_nHandBack = 0;
    if (Answerer()) {
        m_last = Answerer()(m_strInitialDir);
        return m_last.nResult;
    }
    QWidget* pOwner = m_pParent != nullptr ? m_pParent : QApplication::activeWindow();
    MakeQtSettingsPrivate();
    const int nResult = RunDialog(pOwner);
    MakeQtSettingsPrivate();
    return nResult;
}

int CFileDialog::RunDialog(QWidget* pOwner) {
    QFileDialog dialog(pOwner, QString(), QString::fromStdString(m_strInitialDir));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // The filter's own text names "*.*", but here a name without a dot is a file too: the
    // pattern is "*", and hiding the details shows the text as it stands.
    dialog.setNameFilter(QString::fromStdString(m_strFilterName) + QStringLiteral(" (*)"));
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    m_last = {};
    if (dialog.exec() != QDialog::Accepted)
        return IDCANCEL;
    for (const QString& strFile : dialog.selectedFiles())
        m_last.paths.push_back(strFile.toStdString());
    m_last.nResult = IDOK;
    return IDOK;
}

std::optional<std::string> CFileDialog::GetNextPathName() {
    if (m_nHandBack >= m_last.paths.size())
        return std::nullopt;
    return m_last.paths[m_nHandBack++];
}

void SetFileDialogAnswerer(std::function<CFileDialogResult(const std::string&)> answerer) {
    Answerer() = std::move(answerer);
}

} // namespace platform
