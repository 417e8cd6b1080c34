// A label that shows a path's end when the whole path does not fit.
#pragma once

#include <QLabel>

// The text stays the whole path (what a read of the label gives, and what screen readers read);
// only its drawing is cut in the middle, so the folder's own name stays in view. The whole path
// is also the tooltip and the accessible description.
class CElidedPathLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

    void SetPath(const QString& strPath);
    // The text as drawn in the label's width.
    QString ShownText() const;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
};
