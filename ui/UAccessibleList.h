#pragma once

#include <QAccessibleWidget>

class QComboBox;

// A drop-down list that a screen reader names by its accessible name. Qt's own
// interface names a list by its current value on Linux ("9600" twice) and
// leaves the label to a relation that not every reader follows. Used for the
// window's lists (TDropDownList).
class TAccessibleList : public QAccessibleWidget
{
public:
    explicit TAccessibleList(QComboBox* list);

    // For QAccessible::installFactory.
    static QAccessibleInterface* create(const QString& className, QObject* object);

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    QComboBox* list() const;
};
