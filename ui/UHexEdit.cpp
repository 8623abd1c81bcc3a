/*
 * Leads pasted and dropped text past QLineEdit's own handlers into pasteHex(), which makes it hex
 * before the input mask places it at the cursor. Other keys go on to QLineEdit, where the mask
 * filters them. setPositions() has to run before setAlignedText(), because the padding relies on
 * FPositions, which starts at 0.
 */
#include "UHexEdit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

} // namespace

THexEdit::THexEdit(QWidget* parent) : QLineEdit(parent)
{
    // Drops are taken in here, through the same clean-up as pasting.
    setAcceptDrops(true);
    setDragEnabled(false);
}

// Four positions give the mask ">HHHH;0".
void THexEdit::setPositions(int positions)
{
    FPositions = positions;
    // ">" upper-cases, "H" takes one hex digit, and "0" shows erased positions.
    setInputMask(QStringLiteral(">") + QString(positions, u'H') + QStringLiteral(";0"));
}

void THexEdit::setAlignedText(const QString& text)
{
    // With 4 positions "12345" becomes "2345", and "1a" becomes "001a", which the mask
    // upper-cases. Cutting first keeps the padding count from going negative.
    QString aligned = hexOnly(text).right(FPositions);
    aligned.prepend(QString(FPositions - aligned.size(), u'0'));
    setText(aligned);
}

QString THexEdit::hexOnly(const QString& text)
{
    // Replacing rather than removing keeps the later digits in place: "1G2" gives "102".
    QString clean = text;
    for (QChar& c : clean)
        if (!isHexDigit(c))
            c = u'0';
    return clean;
}

void THexEdit::pasteHex(const QString& text)
{
    // insert() also works on a read-only field, and inserting nothing would still delete the
    // selection.
    if (!isReadOnly() && !text.isEmpty())
        insert(hexOnly(text));
}

void THexEdit::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Paste)) {
        pasteHex(QGuiApplication::clipboard()->text());
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void THexEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    // popup() returns at once, so the menu has to delete itself.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The Paste item is the one wired to paste(): Qt gives it no name to find
    // it by, and its text is translated.
    for (QAction* action : menu->actions()) {
        // disconnect() returns true only if it removed a connection, so it both finds the item and
        // unhooks the plain paste. The two forms cover either style of connection.
        const bool wasPaste = disconnect(action, &QAction::triggered, this, &QLineEdit::paste) ||
                              disconnect(action, SIGNAL(triggered()), this, SLOT(paste()));
        if (wasPaste)
            connect(action, &QAction::triggered, this,
                    [this] { pasteHex(QGuiApplication::clipboard()->text()); });
    }
    menu->popup(event->globalPos());
}

void THexEdit::dragEnterEvent(QDragEnterEvent* event)
{
    if (!isReadOnly() && event->mimeData()->hasText())
        event->acceptProposedAction();
    else
        event->ignore();
}

void THexEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (!isReadOnly() && event->mimeData()->hasText()) {
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void THexEdit::dropEvent(QDropEvent* event)
{
    if (isReadOnly() || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    // Moving the cursor also clears the selection, so a drop inserts at the pointer and replaces
    // no selected text.
    setCursorPosition(cursorPositionAt(event->position().toPoint()));
    pasteHex(event->mimeData()->text());
    // Copied, never moved: the source keeps its text.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void THexEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // Middle-click pastes the selection on X11.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        // Returning afterwards keeps QLineEdit from pasting the raw selection as well.
        pasteHex(QGuiApplication::clipboard()->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}
