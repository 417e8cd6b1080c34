// The modal message box with one OK button, and the Yes/No question.
#include "platform/MessageBox.h"

#include "platform/Sound.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {
namespace {

std::function<int(const std::string&, unsigned)>& Answerer() {
    static std::function<int(const std::string&, unsigned)> answerer;
    return answerer;
}

QMessageBox::Icon IconOfType(unsigned nType) {
    switch (nType & 0xF0) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

} // namespace

int AfxMessageBox(const std::string& strText, unsigned nType) {
    if (Answerer())
        return Answerer()(strText, nType);
    QMessageBox box(IconOfType(nType), QCoreApplication::applicationName(),
                    QString::fromStdString(strText), QMessageBox::Ok, QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    if ((nType & 0xF0) != 0)
        MessageBeep(nType & 0xF0);
    box.exec();
    return IDOK;
}

int AfxQuestionBox(const std::string& strText) {
    constexpr unsigned nType = MB_YESNO | MB_ICONWARNING;
    if (Answerer())
        return Answerer()(strText, nType) == IDYES ? IDYES : IDNO;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QString::fromStdString(strText), QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // Asked when a save happened, perhaps with the main window in the tray: it must not open
    // behind the log popup, which stays on top.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    MessageBeep(MB_ICONWARNING);
    return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
}

void SetMessageBoxAnswerer(std::function<int(const std::string&, unsigned)> answerer) {
    Answerer() = std::move(answerer);
}

} // namespace platform
