#include "UHexEdit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>

namespace {

bool isHexDigit(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

} // namespace

THexEdit::THexEdit(QWidget* parent) : QLineEdit(parent)
{
    // A drop would bypass the clean-up that pasting gets.
    setAcceptDrops(false);
}

void THexEdit::setPositions(int positions)
{
    FPositions = positions;
    // ">" upper-cases, "H" takes one hex digit, and "0" shows erased positions.
    setInputMask(QStringLiteral(">") + QString(positions, u'H') + QStringLiteral(";0"));
}

void THexEdit::setAlignedText(const QString& text)
{
    QString aligned = hexOnly(text).right(FPositions);
    aligned.prepend(QString(FPositions - aligned.size(), u'0'));
    setText(aligned);
}

QString THexEdit::hexOnly(const QString& text)
{
    QString clean = text;
    for (QChar& c : clean)
        if (!isHexDigit(c))
            c = u'0';
    return clean;
}

void THexEdit::pasteHex(const QString& text)
{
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
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this,
                [this] { pasteHex(QGuiApplication::clipboard()->text()); });
    }
    menu->popup(event->globalPos());
}

void THexEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // Middle-click pastes the selection on X11.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        pasteHex(QGuiApplication::clipboard()->text(QClipboard::Selection));
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}
