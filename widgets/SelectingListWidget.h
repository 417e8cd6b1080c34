// A list whose arrow keys select, as a list box does, also when nothing is selected yet.
#pragma once

#include <QListWidget>

// With nothing selected, Down, Up and Home select the first line and End the last. Qt's own view
// only moves its current line, which it puts on the first line when the list gets the focus, so
// Down went to the second line, or nowhere in a list of one, and nothing was selected.
class CSelectingListWidget : public QListWidget {
    Q_OBJECT

public:
    using QListWidget::QListWidget;

    // The selected line, or -1 when none is.
    int SelectedRow() const;

protected:
    void keyPressEvent(QKeyEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;

private:
    // Tells screen readers that the current line has the focus.
    void TellCurrentRow();
};
