/*
 * Lets assistive tools read, select and edit a THexEdit by offsets into positionsText(). Qt
 * reaches it through create(), and interface_cast() then hands out the text interface, whose
 * methods forward to the edit. No text or selection is kept here, so answers follow the widget's
 * present state, and counts, ranges and rectangles agree because they measure the same string.
 */
#include "ui/UAccessibleHexEdit.h"

#include "ui/UHexEdit.h"

#include <QFontMetrics>

TAccessibleHexEdit::TAccessibleHexEdit(THexEdit* edit)
    : QAccessibleWidget(edit, QAccessible::EditableText)
{
}

QAccessibleInterface* TAccessibleHexEdit::create(const QString& className, QObject* object)
{
    // Both the class name and the cast must match; a null result leaves the object to Qt's other
    // factories.
    if (className == QLatin1String("THexEdit"))
        if (auto* edit = qobject_cast<THexEdit*>(object))
            return new TAccessibleHexEdit(edit);
    return nullptr;
}

THexEdit* TAccessibleHexEdit::edit() const
{
    // The cast holds because the constructor takes nothing but a THexEdit.
    return static_cast<THexEdit*>(widget());
}

void* TAccessibleHexEdit::interface_cast(QAccessible::InterfaceType type)
{
    // The cast moves the pointer to the second base; a bare this turned into void* would address
    // the wrong part of the object.
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString TAccessibleHexEdit::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return edit()->positionsText();
    return QAccessibleWidget::text(t);
}

void TAccessibleHexEdit::setText(QAccessible::Text t, const QString& text)
{
    // Through the same clean-up as anything else put in from outside.
    if (t == QAccessible::Value && !edit()->isReadOnly())
        edit()->setAlignedText(text);
}

QAccessible::State TAccessibleHexEdit::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.editable = !edit()->isReadOnly();
    s.readOnly = edit()->isReadOnly();
    s.selectableText = true;
    return s;
}

void TAccessibleHexEdit::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // A line edit has at most one selection, so an index other than 0 reports the empty range 0 to
    // 0.
    if (selectionIndex != 0 || !edit()->hasSelectedText())
        return;
    *startOffset = edit()->selectionStart();
    *endOffset = edit()->selectionEnd();
}

int TAccessibleHexEdit::selectionCount() const
{
    return edit()->hasSelectedText() ? 1 : 0;
}

void TAccessibleHexEdit::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TAccessibleHexEdit::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        edit()->deselect();
}

void TAccessibleHexEdit::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // The edit takes a length, not an end: offsets 2 to 5 select 3 characters.
    if (selectionIndex == 0)
        edit()->setSelection(startOffset, endOffset - startOffset);
}

int TAccessibleHexEdit::cursorPosition() const
{
    return edit()->cursorPosition();
}

void TAccessibleHexEdit::setCursorPosition(int position)
{
    edit()->setCursorPosition(position);
}

QString TAccessibleHexEdit::text(int startOffset, int endOffset) const
{
    // Offsets 5 to 4 would give mid() a length of -1, which it takes as everything to the end.
    if (startOffset > endOffset)
        return {};
    return edit()->positionsText().mid(startOffset, endOffset - startOffset);
}

int TAccessibleHexEdit::characterCount() const
{
    return int(edit()->positionsText().size());
}

QRect TAccessibleHexEdit::characterRect(int offset) const
{
    // Positions are laid out from the cursor's place before each character.
    const QString shown = edit()->positionsText();
    if (offset < 0 || offset >= shown.size())
        return {};
    const QFontMetrics metrics(edit()->font());
    // For offset 3 this is the width of the first three characters; the margin is added below, and
    // the result is in screen coordinates.
    const int before = metrics.horizontalAdvance(shown.left(offset));
    const int width = metrics.horizontalAdvance(shown.at(offset));
    const QRect contents = edit()->contentsRect();
    const QRect local(contents.left() + edit()->textMargins().left() + before, contents.top(),
                      width, contents.height());
    return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
}

int TAccessibleHexEdit::offsetAtPoint(const QPoint& point) const
{
    return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
}

void TAccessibleHexEdit::scrollToSubstring(int startIndex, int)
{
    edit()->setCursorPosition(startIndex);
}

QString TAccessibleHexEdit::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}
