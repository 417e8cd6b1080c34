// A path label elided in the middle, with the whole path as its tooltip.
#include "widgets/ElidedPathLabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

void CElidedPathLabel::SetPath(const QString& strPath) {
    setText(strPath);
    setToolTip(strPath);
    setAccessibleDescription(strPath);
}

QString CElidedPathLabel::ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void CElidedPathLabel::paintEvent(QPaintEvent* /*pEvent*/) {
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
    // A tab stop, so that a screen reader reaches the path: the keyboard's place shows.
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = contentsRect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}
