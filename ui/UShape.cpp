#include "ui/UShape.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

TShape::TShape(QWidget* parent) : QWidget(parent) {}

void TShape::setBrushColor(const QColor& color)
{
    FBrushColor = color;
    update();
}

void TShape::setPenColor(const QColor& color)
{
    FPenColor = color;
    update();
}

void TShape::setPenWidth(int width)
{
    FPenWidth = width < 0 ? 0 : width;
    update();
}

void TShape::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int width = FPenWidth > 0 ? FPenWidth : 1;
    QPen pen(FPenColor, width);
    pen.setCosmetic(FPenWidth == 0);
    painter.setPen(pen);
    painter.setBrush(FBrushColor);
    // A circle of the smaller side, centred, as the old toolkit drew it; inset
    // by half the pen so the outline stays inside the widget.
    const int diameter = std::min(this->width(), height());
    QRectF circle(0, 0, diameter, diameter);
    circle.moveCenter(QRectF(rect()).center());
    const qreal inset = width / 2.0;
    painter.drawEllipse(circle.adjusted(inset, inset, -inset, -inset));
}
