// The result window as the main window shows it, and the HELP button's
// document and opener.
#include "TWindowFixture.h"

#include "ui/UHelp.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Puts a folder first on PATH for one test and restores PATH on every way out.
class TPathGuard
{
public:
    // The old PATH is saved before the body replaces it. With keepRest false the given folder is
    // the whole PATH, which hides the system's own xdg-open.
    explicit TPathGuard(const QString& first, bool keepRest = true) : FSaved(qgetenv("PATH"))
    {
        QByteArray path = QFile::encodeName(first);
        // An empty PATH is not appended: a colon at the end would add the current folder to the
        // search.
        if (keepRest && !FSaved.isEmpty())
            path += ':' + FSaved;
        qputenv("PATH", path);
    }
    ~TPathGuard() { qputenv("PATH", FSaved); }
    // A copy would put PATH back a second time, at a moment of its own.
    TPathGuard(const TPathGuard&) = delete;
    TPathGuard& operator=(const TPathGuard&) = delete;

private:
    QByteArray FSaved;
};

// A stand-in for xdg-open that writes its working directory and then each
// argument, one a line, to a record file, and then runs the shell lines given.
class TFakeOpener
{
public:
    // The lines in then run after the record is in place, so a test can let the opener fail or die
    // and still read what it was given.
    explicit TFakeOpener(const QByteArray& then = {})
    {
        // Bears the real opener's name, so that a search along PATH finds it.
        const QString script = FDir.filePath(QStringLiteral("xdg-open"));
        QFile file(script);
        // A constructor cannot fail a test in the usual way, so the run ends here.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the fake opener");
        // Written aside and renamed, so a reader never sees half a record.
        file.write("#!/bin/sh\n{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                   QFile::encodeName(recordPath()) + ".part' && mv '" +
                   QFile::encodeName(recordPath()) + ".part' '" + QFile::encodeName(recordPath()) +
                   "'\n" + then);
        // Closing writes out the buffered text, and Linux refuses to run a file that is still open
        // for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString folder() const { return FDir.path(); }
    QString recordPath() const { return FDir.filePath(QStringLiteral("record")); }
    // The record appears by renaming, so once it exists it is complete.
    bool recorded() const { return QFile::exists(recordPath()); }
    QStringList record() const
    {
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromLocal8Bit(file.readAll()).split(u'\n');
        // The newline after the last argument leaves one empty element at the end: "/a\n/b\n"
        // splits into three parts. Just that one goes, so an empty last argument would still be
        // seen.
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }

private:
    // Removes the folder with the object, so the object must outlive any opener started from it.
    QTemporaryDir FDir;
};

// Until the opener has ended and the window has done all it does about it:
// whatever HELP shows would be showing by then.
[[nodiscard]] bool waitUntilOpenerDone()
{
    // Goes by the process object named helpOpener under the application, which has to be gone. If
    // none was created the wait ends at once, so call this after HELP has been pressed.
    const bool done = QTest::qWaitFor(
        [] { return !qApp->findChild<QProcess*>(QStringLiteral("helpOpener")); }, 30000);
    // One more round of events, for whatever was still queued when the process object went away.
    QCoreApplication::processEvents();
    return done;
}

QString canonicalFolder(const QString& folder)
{
    // The fake opener's pwd -P prints its folder with links resolved, so the expected folder is
    // resolved too; the temporary folder may lie behind a link.
    return QFileInfo(folder).canonicalFilePath();
}

// What the result window looked like and how it ended, seen from inside its
// modal loop.
struct TMsgSeen
{
    QSize size;
    QRect label;
    QRect button;
    QString buttonText;
    int labelFontPixels = 0;
    QColor labelColor;
    Qt::Alignment labelAlignment;
    bool wordWrap = false;
    QPoint centre;
    // Neither Accepted (1) nor Rejected (0), so a window that was not answered matches no row.
    int result = -1;
};

} // namespace

class tst_UMsg : public QObject
{
    Q_OBJECT
private slots:
    // There is no init here, because some tests make their own window or none; resetting an empty
    // pointer does nothing.
    void cleanup() { f.reset(); }

    void titleIsModelOfIdentify_data();
    void titleIsModelOfIdentify();
    void titleFollowsLatestIdentify();
    void titleKeepsModelOfLostModule();
    void resultWindowLayoutAndAnswer_data();
    void resultWindowLayoutAndAnswer();

    void documentPath_data();
    void documentPath();
    void helpStartsOpenerWithDocument();
    void openerGetsOddPathAsOneArgument();
    void helpWithDocumentMissingChangesNothing_data();
    void helpWithDocumentMissingChangesNothing();
    void helpThroughLinkOpensDocumentBesideRealFile();
    void helpThatCannotShowDocumentSaysWhy_data();
    void helpThatCannotShowDocumentSaysWhy();

private:
    std::unique_ptr<TWindowFixture> f;
};

void tst_UMsg::titleIsModelOfIdentify_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QString>("title");
    QTest::newRow("model and version") << QByteArray("NM433_abcV1.2") << "NM433";
    // Without an underscore there is no model, and the title stays empty too.
    QTest::newRow("no underscore") << QByteArray("ABCDEFG") << "";
    QTest::newRow("starts with underscore") << QByteArray("_abcV3") << "";
}

void tst_UMsg::titleIsModelOfIdentify()
{
    QFETCH(QByteArray, identity);
    QFETCH(QString, title);
    f = std::make_unique<TWindowFixture>();
    f->module().setIdentity(identity);
    QVERIFY(f->openWithModule());
    f->click("btnSet");
    // The click returns after the fixture has noted and answered the result window, so the list is
    // complete here.
    QCOMPARE(f->modals.seen.size(), 1);
    QCOMPARE(f->modals.seen[0].kind, QStringLiteral("TfrmMsg"));
    QCOMPARE(f->modals.seen[0].text, QStringLiteral("Successfully set!"));
    QCOMPARE(f->modals.seen[0].title, title);
    // Each result has its own window, gone once answered.
    QVERIFY(f->window.findChildren<TfrmMsg*>().isEmpty());
}

void tst_UMsg::titleFollowsLatestIdentify()
{
    f = std::make_unique<TWindowFixture>();
    QVERIFY(f->openWithModule());
    // Changed while connected, so it is the Identify of a later poll that brings the new name.
    f->module().setIdentity("RF915_xyzV2.07");
    // Two intervals, since a poll may just have gone out when the name changed.
    QTRY_COMPARE_WITH_TIMEOUT(f->text("edtModel"), QStringLiteral("RF915"),
                              TfrmMain::PollIntervalMs * 2);
    f->click("btnRead");
    QCOMPARE(f->modals.seen.size(), 0); // a read that works tells nothing
    f->click("btnDefault");
    QCOMPARE(f->modals.seen.size(), 1);
    QCOMPARE(f->modals.seen[0].text, QStringLiteral("Default parameters successfully!"));
    QCOMPARE(f->modals.seen[0].title, QStringLiteral("RF915"));
    QVERIFY(f->window.findChildren<TfrmMsg*>().isEmpty());
}

void tst_UMsg::titleKeepsModelOfLostModule()
{
    f = std::make_unique<TWindowFixture>();
    QVERIFY(f->openWithModule());
    f->module().vanish();
    QTRY_VERIFY_WITH_TIMEOUT(!f->window.portOpen(), 4000);
    // Losing the module shows no window by itself.
    QVERIFY(f->modals.seen.isEmpty());
    // Called directly, because the command buttons are disabled once the module is lost.
    f->window.ShowResult(QStringLiteral("x"));
    QCOMPARE(f->modals.seen.size(), 1);
    QCOMPARE(f->modals.seen[0].text, QStringLiteral("x"));
    QCOMPARE(f->modals.seen[0].title, QStringLiteral("NM433"));
    QVERIFY(f->window.findChildren<TfrmMsg*>().isEmpty());
}

void tst_UMsg::resultWindowLayoutAndAnswer_data()
{
    QTest::addColumn<bool>("pressOk");
    QTest::addColumn<int>("result");
    QTest::newRow("OK pressed") << true << int(QDialog::Accepted);
    QTest::newRow("window closed") << false << int(QDialog::Rejected);
}

void tst_UMsg::resultWindowLayoutAndAnswer()
{
    QFETCH(bool, pressOk);
    QFETCH(int, result);
    // No fixture here: its catcher would answer the window before it is seen.
    TfrmMain window;
    window.show();
    // Centring is measured against this window's frame, so it has to be on the screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    std::optional<TMsgSeen> seen;
    QTimer inspector;
    // ShowResult does not return until the window is answered, so a timer has to look at it from
    // inside the modal loop.
    inspector.setInterval(10);
    connect(&inspector, &QTimer::timeout, this, [&] {
        auto* msg = qobject_cast<TfrmMsg*>(QApplication::activeModalWidget());
        // Ticks before the window appears and after it has been recorded do nothing.
        if (!msg || seen)
            return;
        auto* label = msg->findChild<QLabel*>(QStringLiteral("lblMsg"));
        auto* ok = msg->findChild<QPushButton*>(QStringLiteral("Button1"));
        if (!label || !ok) {
            // Ends the modal loop; otherwise ShowResult would hang. Nothing is recorded, so the
            // check on seen fails the test.
            msg->reject();
            return;
        }
        // Copied by value, as the window and its children are gone once ShowResult returns.
        seen = TMsgSeen{msg->size(),
                        label->geometry(),
                        ok->geometry(),
                        ok->text(),
                        label->font().pixelSize(),
                        label->palette().color(QPalette::WindowText),
                        label->alignment(),
                        label->wordWrap(),
                        msg->frameGeometry().center()};
        if (pressOk)
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            msg->close();
        // Click and close take effect at once, and the window still exists while this handler runs
        // in its loop.
        seen->result = msg->result();
    });
    inspector.start();
    window.ShowResult(QStringLiteral("Successfully set!"));
    inspector.stop();

    // Comes first because the lines below read through seen.
    QVERIFY(seen);
    QCOMPARE(seen->size, QSize(362, 142));
    QCOMPARE(seen->label, QRect(27, 16, 302, 65));
    QCOMPARE(seen->button, QRect(128, 104, 75, 25));
    QCOMPARE(seen->buttonText, QStringLiteral("OK"));
    QCOMPARE(seen->labelFontPixels, 19);
    QCOMPARE(seen->labelColor, QColor(0, 0, 128));
    QCOMPARE(seen->labelAlignment, Qt::AlignCenter);
    QVERIFY(seen->wordWrap);
    const QPoint offCentre = seen->centre - window.frameGeometry().center();
    // Two pixels allow for halves lost when the centres are rounded.
    QVERIFY2(offCentre.manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2").arg(offCentre.x()).arg(offCentre.y())));
    QCOMPARE(seen->result, result);
    QVERIFY(window.findChildren<TfrmMsg*>().isEmpty());
}

void tst_UMsg::documentPath_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("document");
    QTest::newRow("no extension") << "/opt/netmodtool/netmodtool"
                                  << "/opt/netmodtool/netmodtool.pdf";
    QTest::newRow("extension replaced") << "/opt/app/tool.exe"
                                        << "/opt/app/tool.pdf";
    // Dots in folder names do not count; the extension is looked for in the file name.
    QTest::newRow("dots in folders") << "/home/a.b/v1.2/netmodtool"
                                     << "/home/a.b/v1.2/netmodtool.pdf";
    QTest::newRow("only the last extension") << "/x/tool.tar.gz"
                                             << "/x/tool.tar.pdf";
    // A dot at the start belongs to the name, so .pdf is added instead of replacing .tool.
    QTest::newRow("hidden name") << "/x/.tool"
                                 << "/x/.tool.pdf";
}

void tst_UMsg::documentPath()
{
    QFETCH(QString, executable);
    QFETCH(QString, document);
    QCOMPARE(helpDocumentPath(executable), document);
}

void tst_UMsg::helpStartsOpenerWithDocument()
{
    f = std::make_unique<TWindowFixture>();
    TFakeOpener opener;
    // Declared after the opener and so destroyed before it: PATH is restored before the folder it
    // points to is removed.
    const TPathGuard path(opener.folder());
    // Elsewhere than the executable's folder, so an inherited one shows.
    QTemporaryDir elsewhere;
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    f->click("btnHelp");
    // Put back before the waiting check, which could otherwise leave the test in a folder about to
    // be deleted.
    QDir::setCurrent(saved);
    QTRY_VERIFY_WITH_TIMEOUT(opener.recorded(), 30000);
    const QString exe = QCoreApplication::applicationFilePath();
    // The first line is the opener's working folder, the second its one argument.
    QCOMPARE(opener.record(), QStringList({canonicalFolder(QCoreApplication::applicationDirPath()),
                                           helpDocumentPath(exe)}));
}

void tst_UMsg::openerGetsOddPathAsOneArgument()
{
    TFakeOpener opener;
    const TPathGuard path(opener.folder());
    QTemporaryDir base;
    // A shell would split this name at the blank and the semicolon and expand $HOME.
    const QString folder = base.filePath(QStringLiteral("dir with space;$HOME"));
    QVERIFY(QDir().mkpath(folder));
    // Adds both kinds of quotes and a command substitution. The file does not exist, which is no
    // matter to a fake that just records its argument.
    const QString document = folder + QStringLiteral("/a;b 'c' \"d\" $(false).pdf");
    openHelpDocument(document, folder);
    QTRY_VERIFY_WITH_TIMEOUT(opener.recorded(), 30000);
    // Exactly two lines: a path split into several arguments would give more.
    QCOMPARE(opener.record(), QStringList({canonicalFolder(folder), document}));
}

void tst_UMsg::helpWithDocumentMissingChangesNothing_data()
{
    QTest::addColumn<bool>("openerPresent");
    QTest::newRow("opener present") << true;
    QTest::newRow("no opener") << false;
}

void tst_UMsg::helpWithDocumentMissingChangesNothing()
{
    QFETCH(bool, openerPresent);
    f = std::make_unique<TWindowFixture>();
    // The test rests on there being no document beside this test program.
    QVERIFY(!QFile::exists(helpDocumentPath(QCoreApplication::applicationFilePath())));
    TFakeOpener opener;
    QTemporaryDir empty;
    // The same flag picks the folder and keeps the rest: without an opener, PATH is one empty
    // folder, so an installed xdg-open cannot be found either.
    const TPathGuard path(openerPresent ? opener.folder() : empty.path(), openerPresent);
    QVERIFY(f->openWithModule());
    // Taken with a module connected, so that a change to the port, status or parameters would
    // show.
    const QString status = f->status();
    const TParamBlock shown = f->window.CollectParameters();
    f->click("btnHelp");
    QVERIFY(waitUntilOpenerDone());
    // The opener is called even though the document is missing.
    QCOMPARE(opener.recorded(), openerPresent);
    QVERIFY(f->modals.seen.isEmpty());
    QCOMPARE(f->status(), status);
    QVERIFY(f->button("btnHelp")->isEnabled());
    QVERIFY(f->window.portOpen());
    QVERIFY(f->window.deviceFound());
    QCOMPARE(f->window.CollectParameters(), shown);
}

void tst_UMsg::helpThroughLinkOpensDocumentBesideRealFile()
{
    // Run again as a child through a link; the child only presses HELP.
    if (qEnvironmentVariableIsSet("NETMOD_HELP_CHILD")) {
        TfrmMain window;
        window.show();
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("btnHelp")),
                          Qt::LeftButton);
        // The opener belongs to the program, which ending would stop it.
        QVERIFY(waitUntilOpenerDone());
        return;
    }
    const QString real = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    QTemporaryDir linkDir;
    // Name and folder both differ from the real file's, so a path built from the link would end in
    // renamed.pdf in the wrong folder.
    const QString link = linkDir.filePath(QStringLiteral("renamed.bin"));
    QVERIFY(QFile::link(real, link));
    TFakeOpener opener;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NETMOD_HELP_CHILD"), QStringLiteral("1"));
    // The child then needs no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PATH"), opener.folder() + u':' + env.value(QStringLiteral("PATH")));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(linkDir.path());
    // Names this one test, or the child would run them all.
    child.start(link, {QStringLiteral("helpThroughLinkOpensDocumentBesideRealFile")});
    QVERIFY(child.waitForFinished(30000));
    // A Qt Test program returns its number of failures, so 0 means the child's own checks passed.
    QCOMPARE(child.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(opener.recorded(), 30000);
    // Folder and document both come from the real file, not from the link or the child's working
    // folder.
    QCOMPARE(opener.record(),
             QStringList({QFileInfo(real).absolutePath(), helpDocumentPath(real)}));
}

void tst_UMsg::helpThatCannotShowDocumentSaysWhy_data()
{
    QTest::addColumn<QByteArray>("opener"); // its last lines; "missing": none on the PATH
    QTest::addColumn<bool>("documentPresent");
    QTest::addColumn<QString>("cause"); // in the one line on stderr; empty: no line
    QTest::newRow("opener shows it") << QByteArray() << true << QString();
    // Status 3 is reported as a missing viewer, while the next row's status 4 stays silent because
    // the document is there.
    QTest::newRow("opener finds no program for it")
        << QByteArray("exit 3\n") << true
        << "no program here opens PDF files; install a PDF viewer";
    QTest::newRow("viewer closed by the user, its status passed on")
        << QByteArray("exit 4\n") << true << QString();
    // The script kills its own shell, so the opener ends by a signal and has no exit status to
    // judge.
    QTest::newRow("opener killed") << QByteArray("kill -9 $$\n") << true << QString();
    QTest::newRow("opener missing") << QByteArray("missing") << true
                                    << "cannot start xdg-open; install xdg-utils and a PDF viewer";
    // The opener ends with 0 here, so the line has to come from looking for the document and not
    // from the opener's status.
    QTest::newRow("document missing") << QByteArray() << false << "no such file";
    // When both are missing, the document is the cause that is named.
    QTest::newRow("document and opener missing")
        << QByteArray("missing") << false << "no such file";
    QTest::newRow("document missing, opener fails")
        << QByteArray("exit 2\n") << false << "no such file";
}

void tst_UMsg::helpThatCannotShowDocumentSaysWhy()
{
    // Run again as a child, a copy of this program in a folder of its own with
    // or without its document; the child presses HELP, waits until the opener
    // has ended and checks that the window showed nothing.
    if (qEnvironmentVariableIsSet("NETMOD_HELP_REPORT_CHILD")) {
        f = std::make_unique<TWindowFixture>();
        const QString status = f->status();
        f->click("btnHelp");
        QVERIFY(waitUntilOpenerDone());
        QVERIFY(f->modals.seen.isEmpty());
        QCOMPARE(f->status(), status);
        QCOMPARE(f->control<QLabel>("lblStatus")->toolTip(), QString());
        const QWidgetList windows = QApplication::topLevelWidgets();
        // The one visible window is the main window; counting catches a window that is not modal
        // as well.
        QCOMPARE(std::count_if(windows.begin(), windows.end(),
                               [](const QWidget* w) { return w->isVisible(); }),
                 1);
        return;
    }
    QFETCH(QByteArray, opener);
    QFETCH(bool, documentPresent);
    QFETCH(QString, cause);
    QTemporaryDir folder;
    // Resolved, so that the document's path matches the one the child works out from its real
    // location.
    const QString copy = QFileInfo(folder.path()).canonicalFilePath() + QStringLiteral("/tool");
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
    const QString document = helpDocumentPath(copy);
    if (documentPresent) {
        // Closed at the end of this block, so the text is on the disk before the child starts.
        QFile pdf(document);
        QVERIFY(pdf.open(QIODevice::WriteOnly));
        pdf.write("%PDF-1.4\n");
    }
    // A marker, not a shell line: the fake is still made, but its folder stays off the child's
    // PATH.
    const bool openerMissing = opener == "missing";
    // Every opener talks first, as xdg-open does when it looks for a viewer.
    TFakeOpener fake(openerMissing ? QByteArray()
                                   : "echo 'opener chatter'; echo 'opener chatter' >&2\n" + opener);
    QTemporaryDir empty;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NETMOD_HELP_REPORT_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PATH"),
               openerMissing ? empty.path()
                             : fake.folder() + u':' + env.value(QStringLiteral("PATH")));
    QProcess child;
    child.setProcessEnvironment(env);
    // Test name, colon and row tag make the child run this same row alone.
    child.start(copy, {QStringLiteral("helpThatCannotShowDocumentSaysWhy:") +
                       QString::fromUtf8(QTest::currentDataTag())});
    QVERIFY(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    // Shows the child's whole output on failure, since its failed checks are printed there.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(out + err));
    // The opener was asked in every case it exists, the document missing or not,
    // and said nothing on the program's terminal.
    QCOMPARE(fake.recorded(), !openerMissing);
    QVERIFY2(!(out + err).contains(QStringLiteral("opener chatter")), qPrintable(out + err));
    // Qt may write lines of its own to standard error, so those with the program's prefix are the
    // ones counted.
    const QStringList lines = err.split(u'\n').filter(QStringLiteral("netmodtool: "));
    if (cause.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(err));
        return;
    }
    QCOMPARE(lines.size(), 1);
    // The line must name the document beside the copy, not the one beside this test program.
    QVERIFY2(lines[0].startsWith(QStringLiteral("netmodtool: HELP cannot show ") + document + u':'),
             qPrintable(lines[0]));
    QVERIFY2(lines[0].contains(cause), qPrintable(lines[0]));
}

// The copies and links started above enter through this same main, which reads the test name and
// row tag from their arguments.
QTEST_MAIN(tst_UMsg)
#include "tst_UMsg.moc"
