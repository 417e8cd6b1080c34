// A list whose Down, Up, Home and End select a line also when none is selected.
#include "widgets/SelectingListWidget.h"

#include <QKeyEvent>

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
