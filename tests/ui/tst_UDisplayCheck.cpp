// The window's start without a display: one line that says what it needs,
// instead of Qt's abort; the platforms that need no display still start.
#include "ui/UDisplayCheck.h"

#include <QProcess>
#include <QTest>

// Checks the test for a display at two levels. The first pair of methods hands
// missingDisplayMessage a made-up environment and argument list and compares the complete answer,
// so no second process is involved. The second pair starts the built program with its display
// variables taken away and looks at the exit code, standard output and standard error. A method
// ending in _data fills the table whose rows Qt Test then feeds, one at a time, to the method of
// the same name.
class tst_UDisplayCheck : public QObject
{
    Q_OBJECT
private slots:
    void platformAndDisplay_data();
    void platformAndDisplay();
    void windowWithoutDisplayExitsWithOneLine_data();
    void windowWithoutDisplayExitsWithOneLine();
};

void tst_UDisplayCheck::platformAndDisplay_data()
{
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<QStringList>("arguments");   // after the program's name
    QTest::addColumn<QString>("missing");         // in the message; empty: the window starts
    const QString neither = QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    QTest::newRow("nothing set") << QStringList{} << QStringList{} << neither;
    // A variable that is set but empty counts as not set.
    QTest::newRow("empty DISPLAY") << QStringList{"DISPLAY="} << QStringList{} << neither;
    QTest::newRow("X11 session") << QStringList{"DISPLAY=:0"} << QStringList{} << QString();
    QTest::newRow("Wayland session")
        << QStringList{"WAYLAND_DISPLAY=wayland-0"} << QStringList{} << QString();
    QTest::newRow("offscreen") << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{}
                               << QString();
    QTest::newRow("offscreen with options")
        << QStringList{"QT_QPA_PLATFORM=offscreen:fontengine=freetype"} << QStringList{}
        << QString();
    QTest::newRow("VNC server") << QStringList{"QT_QPA_PLATFORM=vnc"} << QStringList{} << QString();
    // The platform asked for decides which variable counts: WAYLAND_DISPLAY is there, but xcb
    // cannot use it.
    QTest::newRow("xcb asked, no DISPLAY")
        << QStringList{"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=wayland-0"} << QStringList{}
        << "the platform xcb needs DISPLAY, which is not set";
    QTest::newRow("wayland asked, X11 session")
        << QStringList{"QT_QPA_PLATFORM=wayland", "DISPLAY=:0"} << QStringList{}
        << "the platform wayland needs WAYLAND_DISPLAY, which is not set";
    // A list holds alternatives, so one usable entry is enough: wayland lacks its variable, xcb
    // has DISPLAY.
    QTest::newRow("list, the second one usable")
        << QStringList{"QT_QPA_PLATFORM=wayland;xcb", "DISPLAY=:0"} << QStringList{} << QString();
    // The message names platforms and variables in the order of the list.
    QTest::newRow("list, none usable")
        << QStringList{"QT_QPA_PLATFORM=wayland;xcb"} << QStringList{}
        << "the platforms wayland/xcb need WAYLAND_DISPLAY or DISPLAY, none of them set";
    QTest::newRow("-platform offscreen beats the variable")
        << QStringList{"QT_QPA_PLATFORM=xcb"} << QStringList{"-platform", "offscreen"} << QString();
    // Both spellings, with one dash and with two, are taken.
    QTest::newRow("--platform xcb beats the variable")
        << QStringList{"QT_QPA_PLATFORM=offscreen"} << QStringList{"--platform", "xcb"}
        << "the platform xcb needs DISPLAY, which is not set";
}

void tst_UDisplayCheck::platformAndDisplay()
{
    QFETCH(QStringList, environment);
    QFETCH(QStringList, arguments);
    QFETCH(QString, missing);
    // Starts empty instead of from the system, so the DISPLAY of the session running the tests
    // cannot leak into a row.
    QProcessEnvironment env;
    // The value is all that follows the first equals sign; "DISPLAY=" gives the name DISPLAY and
    // an empty value.
    for (const QString& pair : environment)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    const QString program = QStringLiteral("/opt/x/netmodtool");
    const QString message = missingDisplayMessage(QStringList{program} + arguments, env);
    if (missing.isEmpty()) {
        QCOMPARE(message, QString());
        return;
    }
    // The message starts with the bare file name, but the command it suggests repeats the full
    // path.
    QCOMPARE(message, QStringLiteral("netmodtool: no display for the window (%1). Start it in a "
                                     "desktop session, or on a virtual display: xvfb-run -a "
                                     "/opt/x/netmodtool")
                          .arg(missing));
}

void tst_UDisplayCheck::windowWithoutDisplayExitsWithOneLine_data()
{
    QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM; empty: unset
    QTest::newRow("no platform asked") << QString();
    QTest::newRow("xcb asked") << QStringLiteral("xcb");
}

// The program itself, as a user without a desktop starts it.
void tst_UDisplayCheck::windowWithoutDisplayExitsWithOneLine()
{
    QFETCH(QString, platform);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a test run under offscreen would pass it on, and the window would
    // start instead of exiting.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (!platform.isEmpty())
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    QProcess window;
    window.setProcessEnvironment(env);
    window.start(QStringLiteral(NETMODTOOL_PATH), {});
    QVERIFY(window.waitForFinished(60000));
    // An abort counts as a crash exit, and the exit code has a meaning after a normal exit alone,
    // so this comes first.
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 1);
    QCOMPARE(window.readAllStandardOutput(), QByteArray());
    // Without trimmed() the closing newline would add an empty second element. Empty output still
    // splits into one element, so it is the prefix check below that catches silence.
    const QList<QByteArray> lines = window.readAllStandardError().trimmed().split('\n');
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith("netmodtool: no display for the window ("), lines[0].constData());
    QVERIFY2(lines[0].endsWith("xvfb-run -a " NETMODTOOL_PATH), lines[0].constData());
}

// Needs no GUI application, so this test runs without a display itself.
QTEST_GUILESS_MAIN(tst_UDisplayCheck)
#include "tst_UDisplayCheck.moc"
