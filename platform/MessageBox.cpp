// The modal message box with one OK button, and the Yes/No question.
#include "platform/MessageBox.h"

#include "platform/Sound.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <utility>

namespace platform {
namespace {

std::function<int(const std::string&, unsigned)>& Answerer() {
    static std::function<int(const std::string&, unsigned)> answerer;
    return answerer;
}

// The question open now; a question's box runs its own event loop, so one can open inside
// another only from that loop, and the newest is the one to close.
QPointer<QMessageBox>& OpenQuestion() {
    static QPointer<QMessageBox> pOpen;
    return pOpen;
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

// Runs the box and gives its answer. The box is the child of the window active when it opened,
// which may go while the box is up (the log popup of a window being closed): the box then goes
// with it, counted as closed, never deleted twice.
int ExecOwned(QMessageBox* pNew) {
    const QPointer<QMessageBox> pBox(pNew);
    const int nAnswer = pBox->exec();
    delete pBox.data();
    return nAnswer;
}

} // namespace

int AfxMessageBox(const std::string& strText, unsigned nType) {
    if (Answerer())
        return Answerer()(strText, nType);
    auto* pBox = new QMessageBox(IconOfType(nType), QCoreApplication::applicationName(),
                                 QString::fromStdString(strText), QMessageBox::Ok,
                                 QApplication::activeWindow());
    pBox->setTextFormat(Qt::PlainText);
    if ((nType & 0xF0) != 0)
        MessageBeep(nType & 0xF0);
    ExecOwned(pBox);
    return IDOK;
}

int AfxQuestionBox(const std::string& strText) {
    constexpr unsigned nType = MB_YESNO | MB_ICONWARNING;
    if (Answerer())
        return Answerer()(strText, nType) == IDYES ? IDYES : IDNO;
    auto* pBox = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(),
                                 QString::fromStdString(strText),
                                 QMessageBox::Yes | QMessageBox::No, QApplication::activeWindow());
    pBox->setTextFormat(Qt::PlainText);
    // Asked when a save happened, perhaps with the main window in the tray: it must not open
    // behind the log popup, which stays on top.
    pBox->setWindowFlag(Qt::WindowStaysOnTopHint);
    pBox->setDefaultButton(QMessageBox::No);
    pBox->setEscapeButton(QMessageBox::No);
    MessageBeep(MB_ICONWARNING);
    const QPointer<QMessageBox> pOuter = std::exchange(OpenQuestion(), pBox);
    const int nAnswer = ExecOwned(pBox);
    OpenQuestion() = pOuter;
    return nAnswer == QMessageBox::Yes ? IDYES : IDNO;
}

void CloseQuestionBox() {
    if (QMessageBox* pBox = OpenQuestion().data())
        pBox->done(QMessageBox::No);
}

void SetMessageBoxAnswerer(std::function<int(const std::string&, unsigned)> answerer) {
    Answerer() = std::move(answerer);
}

} // namespace platform
