// A text told to screen readers without the focus moving and without anything on screen.
#pragma once

#include <QString>
#include <QWidget>

// An invisible child of a window that tells screen readers each text once. Qt 6.8 and later
// announce it. Older Qt has no announcement, and a screen reader reads a text that changes in a
// window without the focus only when it is the focus's; what it does read, from any program, is
// a notification that appears. So the child appears, as a notification named by the text, for
// each text, and goes again at once. The window must be on screen when it is told.
class CScreenReaderNotice : public QWidget {
    Q_OBJECT

public:
    explicit CScreenReaderNotice(QWidget* pShownIn);

    void Tell(const QString& strText);
    // The last text told.
    const QString& Text() const { return m_strText; }

private:
    QString m_strText;
};
