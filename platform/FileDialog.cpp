// The file-open dialog over QFileDialog.
#include "platform/FileDialog.h"

#include "platform/Controls.h"
#include "platform/Dialog.h"

#include <QApplication>
#include <QFileDialog>

namespace platform {
namespace {

std::function<CFileDialogResult(const std::string&)>& Answerer() {
    static std::function<CFileDialogResult(const std::string&)> answerer;
    return answerer;
}

} // namespace

CFileDialog::CFileDialog(std::string strFilterName, CWnd* pParent)
    : m_strFilterName(std::move(strFilterName)), m_pParent(pParent) {}

int CFileDialog::DoModal() {
    m_nHandBack = 0;
    if (Answerer()) {
        m_last = Answerer()(m_strInitialDir);
        return m_last.nResult;
    }
    QWidget* pOwner =
        m_pParent != nullptr ? m_pParent->GetSafeHwnd() : QApplication::activeWindow();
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
