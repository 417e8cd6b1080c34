// Accessible interfaces for labels and screen-reader notices.
#include "widgets/AccessibleWidgets.h"

#include "widgets/ScreenReaderNotice.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPointer>

namespace {

QString WithoutAccessKey(QString strText) {
    return strText.remove('&').trimmed();
}

// A label. Qt's own interface for labels gives the name only; a screen reader that reads a
// label's text (the watched directory, say) needs the text interface. A label that shows a
// picture (the About box's icon) is a graphic without text.
class CLabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit CLabelAccessible(QLabel* pLabel)
        : QAccessibleWidget(pLabel, QAccessible::StaticText) {}

    QAccessible::Role role() const override {
        return Label()->pixmap().isNull() ? QAccessible::StaticText : QAccessible::Graphic;
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name) {
            const QString strName = widget()->accessibleName();
            return strName.isEmpty() ? WithoutAccessKey(Label()->text()) : strName;
        }
        return QAccessibleWidget::text(type);
    }

    // Read-only text without selection or caret.
    void selection(int /*nSelection*/, int* pnStart, int* pnEnd) const override {
        *pnStart = *pnEnd = 0;
    }
    int selectionCount() const override { return 0; }
    void addSelection(int /*nStart*/, int /*nEnd*/) override {}
    void removeSelection(int /*nSelection*/) override {}
    void setSelection(int /*nSelection*/, int /*nStart*/, int /*nEnd*/) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int /*nPosition*/) override {}
    QString text(int nStart, int nEnd) const override {
        return Label()->text().mid(nStart, nEnd - nStart);
    }
    int characterCount() const override { return static_cast<int>(Label()->text().size()); }
    QRect characterRect(int nOffset) const override {
        const QFontMetrics metrics(Label()->font());
        const QString strText = Label()->text();
        const int x = metrics.horizontalAdvance(strText.left(nOffset));
        const int nWidth = metrics.horizontalAdvance(strText.mid(nOffset, 1));
        return {Label()->mapToGlobal(QPoint(x, 0)), QSize(nWidth, metrics.height())};
    }
    int offsetAtPoint(const QPoint& ptGlobal) const override {
        const QFontMetrics metrics(Label()->font());
        const QString strText = Label()->text();
        const int x = Label()->mapFromGlobal(ptGlobal).x();
        for (int i = 0; i < strText.size(); ++i) {
            if (metrics.horizontalAdvance(strText.left(i + 1)) > x)
                return i;
        }
        return -1;
    }
    void scrollToSubstring(int /*nStart*/, int /*nEnd*/) override {}
    QString attributes(int nOffset, int* pnStart, int* pnEnd) const override {
        *pnStart = nOffset;
        *pnEnd = nOffset;
        return {};
    }

private:
    QLabel* Label() const { return static_cast<QLabel*>(widget()); }
};

// A notice: a notification named by its text, as screen readers read one that appears.
class CNoticeAccessible : public QAccessibleWidget {
public:
    explicit CNoticeAccessible(CScreenReaderNotice* pNotice)
        : QAccessibleWidget(pNotice, QAccessible::Notification) {}

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name)
            return static_cast<CScreenReaderNotice*>(widget())->Text();
        return QAccessibleWidget::text(type);
    }
};

// Every label, and the notices. A checkable push button keeps Qt's own interface, a check box
// with its checked state: Qt's AT-SPI bridge has no toggle-button role, and screen readers say
// no checked state for a push button.
QAccessibleInterface* MakeInterface(const QString& strClass, QObject* pObject) {
    if (pObject == nullptr)
        return nullptr;
    if (strClass == QLatin1String("QLabel"))
        return new CLabelAccessible(static_cast<QLabel*>(pObject));
    if (strClass == QLatin1String("CScreenReaderNotice"))
        return new CNoticeAccessible(static_cast<CScreenReaderNotice*>(pObject));
    return nullptr;
}

// Qt tells screen readers that a line edit has the focus only after the edit has told them where
// its caret went (taking the focus by Tab selects its text). Orca takes a caret's move in a
// focused box for the focus, silently, and the focus that follows for one it has already read:
// the box and its name are never said. While a screen reader listens, the edit gets its focus
// event once Qt has told the focus, so that its caret moves after.
class CFocusBeforeCaret : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override {
        if (pEvent->type() != QEvent::FocusIn || m_bDelivering || !QAccessible::isActive())
            return false;
        auto* pEdit = qobject_cast<QLineEdit*>(pWatched);
        if (pEdit == nullptr)
            return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(pEvent)->reason();
        QMetaObject::invokeMethod(
            this,
            [this, pGuard = QPointer<QLineEdit>(pEdit), reason] {
                // Gone, or the focus moved on before: its focus-out comes without a focus-in.
                if (pGuard.isNull() || !pGuard->hasFocus())
                    return;
                QFocusEvent focusIn(QEvent::FocusIn, reason);
                m_bDelivering = true;
                QCoreApplication::sendEvent(pGuard, &focusIn);
                m_bDelivering = false;
            },
            Qt::QueuedConnection);
        return true;
    }

private:
    bool m_bDelivering = false;
};

} // namespace

void InstallAccessibleWidgets() {
    static const bool bInstalled = [] {
        QAccessible::installFactory(&MakeInterface);
        return true;
    }();
    (void)bInstalled;
    // One per application: it goes with the application that owns it.
    static QPointer<CFocusBeforeCaret> pFocusFilter;
    if (pFocusFilter.isNull() && QCoreApplication::instance() != nullptr) {
        pFocusFilter = new CFocusBeforeCaret(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(pFocusFilter);
    }
}
