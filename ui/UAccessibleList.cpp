/*
 * Presents a combo box to assistive tools with a name that falls back to the current row, the
 * popup's view as its one child, and an action that opens the popup. Answers are read from the
 * widget when asked for, and other texts and actions go to QAccessibleWidget.
 */
#include "ui/UAccessibleList.h"

#include <QAbstractItemView>
#include <QComboBox>

TAccessibleList::TAccessibleList(QComboBox* list) : QAccessibleWidget(list, QAccessible::ComboBox)
{
}

QAccessibleInterface* TAccessibleList::create(const QString& className, QObject* object)
{
    // The name is compared first because the cast alone would also accept a plain QComboBox.
    if (className == QLatin1String("TDropDownList"))
        if (auto* list = qobject_cast<QComboBox*>(object))
            return new TAccessibleList(list);
    return nullptr;
}

QComboBox* TAccessibleList::list() const
{
    return static_cast<QComboBox*>(widget());
}

QString TAccessibleList::text(QAccessible::Text t) const
{
    switch (t) {
    case QAccessible::Name:
        // Asked for already while the list is being made, before it has a name.
        return list()->accessibleName().isEmpty() ? list()->currentText()
                                                  : list()->accessibleName();
    case QAccessible::Value:
        return list()->currentText();
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State TAccessibleList::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = list()->view()->isVisible();
    return s;
}

// The open list's rows, as Qt's own interface offers them.
int TAccessibleList::childCount() const
{
    return 1;
}

QAccessibleInterface* TAccessibleList::child(int index) const
{
    // The view's own interface goes on to expose the rows.
    return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
}

int TAccessibleList::indexOfChild(const QAccessibleInterface* child) const
{
    // Compares the objects behind the interfaces; null or a stranger gives -1.
    return child && child->object() == list()->view() ? 0 : -1;
}

QStringList TAccessibleList::actionNames() const
{
    return QStringList{showMenuAction()} << QAccessibleWidget::actionNames();
}

void TAccessibleList::doAction(const QString& actionName)
{
    // Press opens the list too, though actionNames() adds only the menu action itself.
    if (actionName == showMenuAction() || actionName == pressAction())
        list()->showPopup();
    else
        QAccessibleWidget::doAction(actionName);
}
