// The modal message box with one OK button.
#include "platform/MessageBox.h"

#include "platform/Dialog.h"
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

void SetMessageBoxAnswerer(std::function<int(const std::string&, unsigned)> answerer) {
    Answerer() = std::move(answerer);
}

} // namespace platform
