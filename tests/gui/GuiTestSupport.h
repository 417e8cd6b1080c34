// Helpers for tests that drive the real dialogs offscreen.
#pragma once

#include "platform/Application.h"
#include "platform/Dialog.h"
#include "platform/MessageBox.h"
#include "platform/Sound.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace guitest {

// The control of that number, as the widget class the test expects.
template <class T> T* Control(const platform::CDialog& dlg, int nId) {
    return qobject_cast<T*>(dlg.GetDlgItem(nId));
}

// The control of that object name in a window, as the widget class the test expects.
template <class T> T* Named(const QWidget* pWindow, const char* pszName) {
    return pWindow->findChild<T*>(QString::fromLatin1(pszName));
}

// The control of that number in a dialog window the test only has as a widget.
template <class T> T* ControlIn(QWidget* pWindow, int nId) {
    for (T* pChild : pWindow->findChildren<T*>()) {
        if (pChild->property("controlId").toInt() == nId)
            return pChild;
    }
    return nullptr;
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

// Runs the dialog modally; the steps run once it is up. If they leave it open (a failed check
// returns early), it is ended with 99 so that the test never hangs.
inline int RunModal(platform::CDialog& dlg, std::function<void()> steps) {
    QTimer::singleShot(0, [&dlg, steps = std::move(steps)] {
        // The window of this run only: a later run's dialog must never be ended from here.
        QPointer<QWidget> pWindow = dlg.GetSafeHwnd();
        steps();
        QTimer::singleShot(0, [pWindow, &dlg] {
            // A live window means this run's dialog is still running: dlg is still valid.
            if (!pWindow.isNull())
                dlg.EndDialog(99);
        });
    });
    return dlg.DoModal();
}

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
