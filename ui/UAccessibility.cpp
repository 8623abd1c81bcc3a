/*
 * Registers both factories with Qt from a function-local static's initialiser, which the language
 * runs only once.
 */
#include "UAccessibility.h"

#include "UAccessibleHexEdit.h"
#include "UAccessibleList.h"

void installAccessibleFactories()
{
    static const bool installed = [] {
        QAccessible::installFactory(&TAccessibleHexEdit::create);
        QAccessible::installFactory(&TAccessibleList::create);
        return true;
    }();
    Q_UNUSED(installed);
}
