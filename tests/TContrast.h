#pragma once

#include <QColor>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <cmath>

// Contrast as people read it (the WCAG formula), measured on rendered pixels.
inline double relativeLuminance(QColor c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

inline double contrastRatio(QColor a, QColor b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

struct TTextContrast
{
    QColor background; // the most frequent pixel: what the text sits on
    QColor text;       // the pixel that stands out most from it
    double ratio = 1.0;
};

// Rendered text inside `area` of `image`: anti-aliased edges blend into the
// background, so the strongest pixel is the glyphs' own colour.
inline TTextContrast measureText(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    TTextContrast m;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            m.background = QColor::fromRgb(it.key());
        }
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const double ratio = contrastRatio(QColor::fromRgb(it.key()), m.background);
        if (ratio > m.ratio) {
            m.ratio = ratio;
            m.text = QColor::fromRgb(it.key());
        }
    }
    return m;
}

// The widget as it appears on its parent: the parent is grabbed, so the
// panel behind a transparent label is in the picture.
inline TTextContrast measureWidgetText(QWidget* widget, QRect inner = QRect())
{
    QWidget* parent = widget->parentWidget();
    const QImage image = parent->grab().toImage();
    QRect area = widget->geometry();
    if (inner.isValid())
        area = inner.translated(area.topLeft());
    return measureText(image, area);
}
