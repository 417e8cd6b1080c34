// A text told to screen readers without the focus moving.
#include "widgets/ScreenReaderNotice.h"

#include <QAccessible>
#include <QtGlobal>

CScreenReaderNotice::CScreenReaderNotice(QWidget* pShownIn) : QWidget(pShownIn) {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(0, 0);
    // Hidden until told, so that its window showing again does not repeat the last text.
    hide();
}

void CScreenReaderNotice::Tell(const QString& strText) {
    m_strText = strText;
    if (!QAccessible::isActive())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Said on behalf of the window the user sees it in.
    QAccessibleAnnouncementEvent announcement(parentWidget(), strText);
    announcement.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&announcement);
#else
    // Shown and hidden, the reader hears it appear once; its name stays for the reader to read.
    show();
    hide();
#endif
}
