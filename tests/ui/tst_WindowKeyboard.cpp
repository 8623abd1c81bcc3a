// The main window at the keyboard: a pressed button keeps the focus through
// its command, so repeated presses never walk on to the next command; Enter
// presses a focused button.
#include "TWindowFixture.h"

#include "protocol/UFrames.h"

#include <QSignalSpy>

#include <memory>

namespace {

QByteArray bytes(std::string_view frame)
{
    return QByteArray(frame.data(), qsizetype(frame.size()));
}

// The commands a module was sent, leaving out the poll's device checks.
QList<QByteArray> commandsSent(const QSignalSpy& frames)
{
    QList<QByteArray> sent;
    for (const QList<QVariant>& args : frames) {
        const QByteArray frame = args.at(0).toByteArray();
        if (frame != bytes(CmdIdentify))
            sent << frame.left(3);
    }
    return sent;
}

} // namespace

class tst_WindowKeyboard : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup() { f.reset(); }

    void repeatedKeyPressesOnlyThatCommand_data();
    void repeatedKeyPressesOnlyThatCommand();
    void openKeepsFocusOnClose();

private:
    std::unique_ptr<TWindowFixture> f;
};

void tst_WindowKeyboard::init()
{
    f = std::make_unique<TWindowFixture>();
    f->window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f->window));
}

void tst_WindowKeyboard::repeatedKeyPressesOnlyThatCommand_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("command");
    const struct
    {
        const char* button;
        std::string_view command;
    } commands[] = {{"btnSet", CmdSet}, {"btnRead", CmdRead}, {"btnDefault", CmdDefault}};
    for (const auto& c : commands) {
        QTest::addRow("%s, Space", c.button) << c.button << int(Qt::Key_Space) << bytes(c.command);
        QTest::addRow("%s, Enter", c.button) << c.button << int(Qt::Key_Return) << bytes(c.command);
    }
}

void tst_WindowKeyboard::repeatedKeyPressesOnlyThatCommand()
{
    QFETCH(QString, button);
    QFETCH(int, key);
    QFETCH(QByteArray, command);
    QVERIFY(f->openWithModule());
    QPushButton* pressed = f->button(qPrintable(button));
    pressed->setFocus();
    QSignalSpy frames(&f->module(), &TSimModule::frameHandled);
    for (int press = 1; press <= 3; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(f->window.focusWidget(), pressed);
        // A closed result window leaves no window active on the offscreen
        // platform; a window manager would activate this one again.
        f->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f->window));
        QCOMPARE(QApplication::focusWidget(), pressed);
        QCOMPARE(commandsSent(frames), QList<QByteArray>(press, command));
    }
    QVERIFY(!f->modals.texts().contains(QStringLiteral("Operation failed!")));
}

void tst_WindowKeyboard::openKeepsFocusOnClose()
{
    QPushButton* open = f->button("btnOpen");
    open->setFocus();
    QTest::keyClick(open, Qt::Key_Space);
    QVERIFY(f->window.deviceFound());
    QCOMPARE(QApplication::focusWidget(), open);
    QCOMPARE(open->text(), QStringLiteral("CLOSE"));
    // Enter on the focused button closes again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!f->window.portOpen());
    QCOMPARE(QApplication::focusWidget(), open);
}

QTEST_MAIN(tst_WindowKeyboard)
#include "tst_WindowKeyboard.moc"
