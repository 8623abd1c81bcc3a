#pragma once

#include <QComboBox>

// The window's drop-down lists: a QComboBox of a class of its own, so that
// the window can give it its own accessibility interface (Qt's built-in one
// wins for plain QComboBox objects).
class TDropDownList : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;
};
