// Helpers for tests that drive the real dialogs offscreen.
#pragma once

#include "app/FernoApp.h"
#include "app/FernoDlg.h"
#include "platform/MessageBox.h"
#include "platform/Sound.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace guitest {

// The control of that object name in a window, as the widget class the test expects.
template <class T> T* Named(const QWidget* pWindow, const char* pszName) {
    return pWindow->findChild<T*>(QString::fromLatin1(pszName));
}

// The controls by the numbers the user's documentation and the tests know them by; a number
// names one control in each window.
inline const std::multimap<int, const char*>& ControlNames() {
    static const std::multimap<int, const char*> names = {
        {1001, "browseButton"},    {1003, "watchToggle"},    {1006, "serverNameEdit"},
        {1008, "userNameEdit"},    {1009, "passwordEdit"},   {1010, "uploadPathEdit"},
        {1011, "passiveCheck"},    {1012, "localPathLabel"}, {1013, "saveButton"},
        {1013, "overwriteButton"}, {1014, "loadButton"},     {1015, "binaryCheck"},
        {1016, "hostList"},        {1017, "newButton"},      {1020, "hostNameEdit"},
        {1021, "removeButton"},    {1024, "logText"},        {1025, "fileList"},
        {1, "okButton"},           {2, "cancelButton"}};
    return names;
}

// The control of that number in a window.
template <class T> T* ControlIn(const QWidget* pWindow, int nId) {
    const auto [first, last] = ControlNames().equal_range(nId);
    for (auto it = first; it != last; ++it) {
        if (T* pControl = Named<T>(pWindow, it->second))
            return pControl;
    }
    return nullptr;
}

template <class T> T* Control(const QWidget& window, int nId) {
    return ControlIn<T>(&window, nId);
}

// Runs the steps on the next modal dialog with this title, once it is up (polled for 10 s).
// Steps that leave it open (a failed check returns early) get it closed, so no test hangs.
inline void WhenModalOpens(const QString& strTitle, std::function<void(QWidget*)> steps,
                           int nTriesLeft = 1000) {
    const int nDelay = nTriesLeft == 1000 ? 0 : 10;
    QTimer::singleShot(nDelay, [strTitle, steps = std::move(steps), nTriesLeft] {
        QWidget* pModal = QApplication::activeModalWidget();
        if (pModal != nullptr && pModal->windowTitle() == strTitle && pModal->isVisible()) {
            QPointer<QWidget> pOpen = pModal;
            steps(pModal);
            QTimer::singleShot(0, [pOpen] {
                if (!pOpen.isNull() && pOpen->isVisible())
                    pOpen->close();
            });
        } else if (nTriesLeft > 0) {
            WhenModalOpens(strTitle, steps, nTriesLeft - 1);
        } else {
            qWarning("no modal dialog \"%s\" opened", qPrintable(strTitle));
        }
    });
}

// Counts the paints a widget gets.
class CPaintCounter : public QObject {
public:
    explicit CPaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int m_nPaints = 0;

protected:
    bool eventFilter(QObject* pObject, QEvent* pEvent) override {
        if (pEvent->type() == QEvent::Paint)
            ++m_nPaints;
        return QObject::eventFilter(pObject, pEvent);
    }
};

// Runs the dialog with exec; the steps run once it is up. If they leave it open (a failed check
// returns early), it is ended with 99 so that the test never hangs.
inline int RunModal(QDialog& dlg, std::function<void()> steps) {
    QTimer::singleShot(0, &dlg, [&dlg, steps = std::move(steps)] {
        steps();
        QTimer::singleShot(0, &dlg, [&dlg] {
            if (dlg.isVisible())
                dlg.done(99);
        });
    });
    return dlg.exec();
}

// Shows the main window and runs the event loop until it has finished, as start-up does: hidden
// in the tray it goes on running. The steps run once the window is on the screen, as a user first
// meets it: a window manager that has not yet taken the window would place it, or report it
// normal, in the middle of the steps. A window they leave running is ended with 99.
inline int RunModal(CFernoDlg& dlg, std::function<void()> steps) {
    QEventLoop loop;
    int nResult = -1;
    // Shared with the steps' follow-up, which may run after this run is over.
    auto pFinished = std::make_shared<bool>(false);
    const QMetaObject::Connection finished =
        QObject::connect(&dlg, &QDialog::finished, &loop, [&, pFinished](int nDone) {
            *pFinished = true;
            nResult = nDone;
            loop.quit();
        });
    QTimer::singleShot(0, &dlg, [&dlg, pFinished, steps = std::move(steps)] {
        // Bounded for a loaded machine; a window never exposed fails the steps' own checks.
        constexpr int kExposedMs = 30000;
        (void)QTest::qWaitForWindowExposed(&dlg, kExposedMs);
        steps();
        QTimer::singleShot(0, &dlg, [&dlg, pFinished] {
            if (!*pFinished)
                dlg.done(99);
        });
    });
    dlg.show();
    loop.exec();
    QObject::disconnect(finished);
    return nResult;
}

// Records the message boxes and beeps of a test and answers every box with OK.
class CRecorder {
public:
    CRecorder() {
        platform::SetMessageBoxAnswerer([this](const std::string& strText, unsigned nType) {
            m_boxes.emplace_back(strText, nType);
            return platform::IDOK;
        });
        platform::SetBeepObserver([this](unsigned nKind) { m_beeps.push_back(nKind); });
    }
    ~CRecorder() {
        platform::SetMessageBoxAnswerer({});
        platform::SetBeepObserver({});
    }
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;

    std::vector<std::pair<std::string, unsigned>> m_boxes;
    std::vector<unsigned> m_beeps;
};

} // namespace guitest
