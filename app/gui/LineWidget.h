#pragma once

#include <QColor>
#include <QLineF>
#include <QWidget>

namespace sandpiper {

// A straight line drawn on the window between two points of its parent, any slope. It
// covers only the strip around the line and lets clicks through to what lies below.
class LineWidget : public QWidget {
  public:
    LineWidget(const QLineF& line, const QColor& colour, int pen_width, QWidget* parent);

    // The end points, in the parent's pixels.
    QLineF line() const { return line_; }
    QColor colour() const { return colour_; }
    int pen_width() const { return pen_width_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QLineF line_;
    QColor colour_;
    int pen_width_;
};

}  // namespace sandpiper
