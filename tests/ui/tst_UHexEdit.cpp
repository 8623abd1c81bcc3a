// Text put into an ID field from outside: every way in (keys, the context
// menu, middle click, a drop) goes through the same clean-up, so the field
// never holds anything but hex digits.
#include "ui/UHexEdit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>

namespace {

// The context menu's Paste item, found as a user finds it: by its shortcut or
// its text, not by an object name.
QAction* pasteAction(QMenu* menu)
{
    // The form a menu shows, such as Ctrl+V, so that it can be compared with the item's text.
    const QString shortcut = QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    for (QAction* action : menu->actions()) {
        // An item's text can carry its shortcut after a tab: "&Paste\tCtrl+V" splits into "&Paste"
        // and "Ctrl+V". Either part is enough for a match, so a translated label is still found by
        // its shortcut.
        const QStringList parts = action->text().split(u'\t');
        const QString label = QString(parts.first()).remove(u'&');
        if ((parts.size() > 1 && parts.last() == shortcut) || label == QStringLiteral("Paste"))
            return action;
    }
    return nullptr;
}

// The routes into the field; putIn has a branch for each value, and the table crosses them with
// the sample texts.
enum class TWay
{
    Keys,
    Menu,
    MiddleClick,
    Drop
};

} // namespace

// Lets a TWay travel through the test table, which stores its cells as QVariant.
Q_DECLARE_METATYPE(TWay)

class tst_UHexEdit : public QObject
{
    Q_OBJECT
private slots:
    void init();
    // The field has no parent to delete it; init makes a new one before the next row.
    void cleanup() { delete FEdit; }

    void everyWayInIsCleaned_data();
    void everyWayInIsCleaned();

private:
    void putIn(TWay way, const QString& text);
    THexEdit* FEdit = nullptr;
};

void tst_UHexEdit::init()
{
    FEdit = new THexEdit;
    // Comes before the text, which is fitted to the number of positions.
    FEdit->setPositions(8);
    // With F everywhere, an untouched position stays F while a character that is no hex digit
    // shows as 0.
    FEdit->setAlignedText(QStringLiteral("FFFFFFFF"));
    FEdit->show();
    FEdit->activateWindow();
    // Key events and focus need an active window.
    QVERIFY(QTest::qWaitForWindowActive(FEdit));
    FEdit->setFocus();
    FEdit->setCursorPosition(0);
}

void tst_UHexEdit::putIn(TWay way, const QString& text)
{
    // One pixel from the left edge at half height, so the mouse routes aim at the first position.
    const QPoint firstPosition(1, FEdit->height() / 2);
    switch (way) {
    case TWay::Keys:
        QGuiApplication::clipboard()->setText(text);
        // Shift+Insert, because the field filters out Ctrl+V.
        QTest::keyClick(FEdit, Qt::Key_Insert, Qt::ShiftModifier);
        return;
    case TWay::Menu: {
        // Filled before the menu opens, since whether Paste is enabled can depend on what the
        // clipboard holds.
        QGuiApplication::clipboard()->setText(text);
        QContextMenuEvent open(QContextMenuEvent::Mouse, firstPosition,
                               FEdit->mapToGlobal(firstPosition));
        // Returns once the field has handled the event, and the menu must be open by then; a menu
        // run with its own loop would block here.
        QApplication::sendEvent(FEdit, &open);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        // A failed check leaves putIn but not the test that called it; everyWayInIsCleaned asks
        // for that afterwards.
        QVERIFY(menu);
        QAction* paste = pasteAction(menu);
        QVERIFY2(paste, "no Paste item in the context menu");
        QVERIFY(paste->isEnabled());
        paste->trigger();
        // An open popup would take the mouse and keys of the next row.
        menu->close();
        return;
    }
    case TWay::MiddleClick:
        // Middle click pastes the selection, which is separate from the ordinary clipboard.
        QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
        QTest::mouseClick(FEdit, Qt::MiddleButton, {}, firstPosition);
        return;
    case TWay::Drop: {
        QMimeData data;
        data.setText(text);
        QDragEnterEvent enter(firstPosition, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                              {});
        QApplication::sendEvent(FEdit, &enter);
        // In a real drag a refused enter event means that no drop follows; here both are sent by
        // hand, so the answer is checked.
        QVERIFY2(enter.isAccepted(), "the field refuses text dragged onto it");
        QDropEvent drop(firstPosition, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(FEdit, &drop);
        QVERIFY(drop.isAccepted());
        return;
    }
    }
}

void tst_UHexEdit::everyWayInIsCleaned_data()
{
    QTest::addColumn<TWay>("way");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const struct
    {
        const char* name;
        TWay way;
    } ways[] = {{"keys", TWay::Keys},
                {"menu", TWay::Menu},
                {"middle click", TWay::MiddleClick},
                {"drop", TWay::Drop}};
    // Pasted at the first of eight positions over FFFFFFFF.
    const struct
    {
        const char* name;
        const char* text;
        // Cut to eight characters, one position each: "12 34 56 78" gives 1 2 0 3 4 0 5 6, with
        // the spaces as zeros and the rest dropped. "xyz!" zeroes four positions and leaves FFFF.
        const char* shown;
    } texts[] = {{"spaced bytes", "12 34 56 78", "12034056"},
                 {"no hex digit", "xyz!", "0000FFFF"},
                 {"markup", "<script>alert(1)</script>", "00C00000"},
                 {"lower case", "ab", "ABFFFFFF"}};
    for (const auto& w : ways)
        for (const auto& t : texts)
            QTest::addRow("%s, %s", w.name, t.name)
                << w.way << QString::fromLatin1(t.text) << QString::fromLatin1(t.shown);
}

void tst_UHexEdit::everyWayInIsCleaned()
{
    QFETCH(TWay, way);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // Without a selection clipboard the click would have nothing to paste, so the row is skipped
    // instead of failing.
    if (way == TWay::MiddleClick && !QGuiApplication::clipboard()->supportsSelection())
        QSKIP("no selection clipboard on this platform");
    putIn(way, text);
    // Stops here when a check inside putIn failed, so its message is not followed by a misleading
    // comparison.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(FEdit->positionsText(), shown);
}

QTEST_MAIN(tst_UHexEdit)
#include "tst_UHexEdit.moc"
