// A path label elided in the middle, with the whole path as its tooltip.
#include "widgets/ElidedPathLabel.h"

#include <QPainter>
#include <QStyle>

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
}
