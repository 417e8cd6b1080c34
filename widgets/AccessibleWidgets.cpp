// Accessible interfaces for labels and toggle buttons.
#include "widgets/AccessibleWidgets.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QtGlobal>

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

// The watch toggle. Qt's interface for a checkable push button calls it a check box, which is
// not what the user meets on screen; this one is a button that stays pressed while checked.
class CToggleAccessible : public QAccessibleWidget {
public:
    explicit CToggleAccessible(QPushButton* pButton)
        : QAccessibleWidget(pButton, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Button()->isChecked();
        state.pressed = Button()->isChecked();
        return state;
    }

    QString text(QAccessible::Text type) const override {
        if (type == QAccessible::Name) {
            const QString strName = widget()->accessibleName();
            return strName.isEmpty() ? WithoutAccessKey(Button()->text()) : strName;
        }
        return QAccessibleWidget::text(type);
    }

    QStringList actionNames() const override {
        if (!widget()->isEnabled())
            return {};
        return QStringList{toggleAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& strAction) override {
        if (!widget()->isEnabled())
            return;
        if (strAction == toggleAction() || strAction == pressAction())
            Button()->click();
        else
            QAccessibleWidget::doAction(strAction);
    }

private:
    QPushButton* Button() const { return static_cast<QPushButton*>(widget()); }
};

// Every label; push buttons that are toggles. Qt asks for a widget's interface once, when it
// first needs it, so a toggle must be made checkable before it gets its text.
QAccessibleInterface* MakeInterface(const QString& strClass, QObject* pObject) {
    if (pObject == nullptr)
        return nullptr;
    if (strClass == QLatin1String("QLabel"))
        return new CLabelAccessible(static_cast<QLabel*>(pObject));
    if (strClass == QLatin1String("QPushButton")) {
        auto* pButton = static_cast<QPushButton*>(pObject);
        if (pButton->isCheckable())
            return new CToggleAccessible(pButton);
    }
    return nullptr;
}

} // namespace

void InstallAccessibleWidgets() {
    static const bool bInstalled = [] {
        QAccessible::installFactory(&MakeInterface);
        return true;
    }();
    (void)bInstalled;
}

bool AnnounceToScreenReader(QWidget* pShownIn, const QString& strText) {
    if (!QAccessible::isActive() || pShownIn == nullptr)
        return true;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent announcement(pShownIn, strText);
    announcement.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
    QAccessible::updateAccessibility(&announcement);
    return true;
#else
    (void)strText;
    return false;
#endif
}
