// A list whose Down, Up, Home and End select a line also when none is selected.
#include "widgets/SelectingListWidget.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMetaObject>

int CSelectingListWidget::SelectedRow() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

void CSelectingListWidget::keyPressEvent(QKeyEvent* pEvent) {
    const int nKey = pEvent->key();
    const bool bMoves =
        nKey == Qt::Key_Down || nKey == Qt::Key_Up || nKey == Qt::Key_Home || nKey == Qt::Key_End;
    if (bMoves && count() > 0 && selectedItems().isEmpty() &&
        (pEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        setCurrentRow(nKey == Qt::Key_End ? count() - 1 : 0, QItemSelectionModel::ClearAndSelect);
        pEvent->accept();
        return;
    }
    QListWidget::keyPressEvent(pEvent);
}

void CSelectingListWidget::focusInEvent(QFocusEvent* pEvent) {
    QListWidget::focusInEvent(pEvent);
    // Qt tells screen readers which line has the focus while the list takes it, and only then
    // that the list has it; a reader then reads the list's name and size, never a line. Told
    // again once the focus has settled, the line is read after the list.
    QMetaObject::invokeMethod(this, &CSelectingListWidget::TellCurrentRow, Qt::QueuedConnection);
}

void CSelectingListWidget::TellCurrentRow() {
    if (!QAccessible::isActive() || !hasFocus() || currentRow() < 0)
        return;
    QAccessibleEvent focus(this, QAccessible::Focus);
    // A list without hidden lines: the accessible child of a line is its row.
    focus.setChild(currentRow());
    QAccessible::updateAccessibility(&focus);
}
