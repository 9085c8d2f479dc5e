#include "app/gui/LineWidget.h"

#include <QPainter>
#include <QPen>

namespace sandpiper {

LineWidget::LineWidget(const QLineF& line, const QColor& colour, int pen_width, QWidget* parent)
    : QWidget(parent), line_(line), colour_(colour), pen_width_(pen_width) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    const QRectF bounds = QRectF(line.p1(), line.p2()).normalized();
    const qreal margin = pen_width;
    setGeometry(bounds.adjusted(-margin, -margin, margin, margin).toAlignedRect());
}

void LineWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, line_.dx() != 0 && line_.dy() != 0);
    QPen pen(colour_, pen_width_);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(line_.translated(-QPointF(pos())));
}

}  // namespace sandpiper
