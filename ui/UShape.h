#pragma once

#include <QColor>
#include <QWidget>

// A filled circle of the widget's smaller side, centred: the port indicator.
class TShape : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QColor brushColor READ brushColor WRITE setBrushColor)
    Q_PROPERTY(QColor penColor READ penColor WRITE setPenColor)
    Q_PROPERTY(int penWidth READ penWidth WRITE setPenWidth)

public:
    explicit TShape(QWidget* parent = nullptr);

    QColor brushColor() const { return FBrushColor; }
    void setBrushColor(const QColor& color);
    QColor penColor() const { return FPenColor; }
    void setPenColor(const QColor& color);
    // 0 draws a one-pixel outline whatever the scaling.
    int penWidth() const { return FPenWidth; }
    void setPenWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor FBrushColor{Qt::white};
    QColor FPenColor{Qt::black};
    int FPenWidth = 1;
};
