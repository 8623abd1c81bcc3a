#include "ui/UPanelStyle.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>

namespace {

constexpr int RowPixels = 16;

// A plain list row instead of the style's menu-like item, which is taller.
class TListRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(RowPixels);
        return size;
    }
};

// The selection colour, darkened so the mark stands out from sky blue and
// from white fields alike (5.9:1 and 10:1 for the usual blue).
QColor focusMark(const QPalette& colours)
{
    return colours.color(QPalette::Highlight).darker(200);
}

// Only the closed list's frame and a button's focus mark are drawn here; text,
// arrows, popups and the rest stay the desktop style's.
class TPanelStyle : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        const State keyboardFocus = State_HasFocus | State_KeyboardFocusChange;
        if (element != CE_PushButtonBevel || (option->state & keyboardFocus) != keyboardFocus)
            return;
        painter->save();
        painter->setPen(QPen(focusMark(option->palette), 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(2, 2, -2, -2));
        painter->restore();
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override
    {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        if (control != CC_ComboBox || !combo || combo->editable) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QPalette& colours = combo->palette;
        const QRectF field = QRectF(combo->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setPen(QPen(colours.color(QPalette::Dark), 1));
        painter->setBrush(colours.brush(QPalette::Base));
        painter->drawRect(field);
        // The focus mark: a double outline in the panel's mark colour.
        if (combo->state & State_HasFocus) {
            painter->setPen(QPen(focusMark(colours), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(QRectF(combo->rect).adjusted(1, 1, -1, -1));
        }
        painter->restore();
        QStyleOption arrow(*combo);
        arrow.rect = subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget);
        drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
    }
};

} // namespace

QStyle* newPanelStyle(QObject* owner)
{
    auto* style = new TPanelStyle;
    style->setParent(owner);
    return style;
}

void makeFlatList(QComboBox* list, QStyle* panelStyle)
{
    list->setFrame(false);
    list->setStyle(panelStyle);
    list->setItemDelegate(new TListRowDelegate(list));
}
