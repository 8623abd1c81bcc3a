// netmodctl's command table as a user meets it: help, usage errors, options
// given anywhere, typed text quoted safely, and JSON on every failure.
#include "TNetmodctlOutput.h"
#include "TNetmodctlRun.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace netmodctlrun;
using namespace netmodctloutput;

// Runs netmodctl with right and wrong command lines and checks its exit status, its two output
// streams and the bytes that reached the simulated module. Help must be complete, at most 80
// columns wide and the same however it is asked for; a usage error must end with status 2 before
// anything is sent. Options common to the commands must work on either side of the command word,
// and typed text must come back escaped and shortened. With --json, a failure must also give an
// object on stdout. Each data row gets a fixture of its own from init() and cleanup().
class tst_UCommandTable : public TNetmodctlRun
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void helpAndVersion();
    void commandHelp_data();
    void commandHelp();
    void usageErrorsSendNothing_data();
    void usageErrorsSendNothing();
    void globalOptionsAnywhere_data();
    void globalOptionsAnywhere();
    void helpCommandEqualsCommandHelp_data();
    void helpCommandEqualsCommandHelp();
    void typedValuesQuotedSafely_data();
    void typedValuesQuotedSafely();
    void jsonOnEveryFailure_data();
    void jsonOnEveryFailure();
};

void tst_UCommandTable::init()
{
    // Qt Test calls init() before each data row, so no row sees frames or parameters left by
    // another. If this check fails, the row's body is not run.
    QVERIFY(startFixture());
}

void tst_UCommandTable::cleanup()
{
    stopFixture();
}

namespace {

// Lines longer than a terminal's 80 columns; the usage line is measured as it
// reads for the installed program, whatever path the test started it by.
QList<QByteArray> linesPast80(const QByteArray& help)
{
    // Collects the lines themselves, not a count. Callers compare the result with an empty list,
    // so one wide line is enough to fail.
    QList<QByteArray> wide;
    // Taken by value, because the usage line is rewritten before it is measured.
    for (QByteArray line : help.split('\n')) {
        // The program path is cut out: a line such as "Usage: /some/build/netmodctl [options]
        // read" is measured as "Usage: netmodctl [options] read". Without this the result would
        // depend on the length of the build folder's path.
        if (line.startsWith("Usage: "))
            line = "Usage: netmodctl" + line.mid(line.indexOf(" [options]"));
        // A line of exactly 80 passes and 81 is reported. The size is in bytes, so a character
        // outside ASCII counts more than once.
        if (line.size() > 80)
            wide << line;
    }
    return wide;
}

} // namespace

void tst_UCommandTable::helpAndVersion()
{
    const TRun help = run({QStringLiteral("--help")});
    QVERIFY(help.finished);
    QCOMPARE(help.exitCode, 0);
    // The two spaces before the name and the one after it tie the match to an indented list entry,
    // so a command mentioned inside a word does not count.
    for (const char* command : {"ports", "identify", "read", "set", "default", "save", "line"})
        QVERIFY2(help.out.contains(QByteArray("  ") + command + ' '), command);
    // 130 is the status of a command stopped by Ctrl+C, so the general help has to explain it.
    QVERIFY(help.out.contains("130"));
    QCOMPARE(linesPast80(help.out), QList<QByteArray>());

    const TRun version = run({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // The version macro is joined to the literals around it, so it has to expand to a string
    // literal. The comparison covers the whole output, which allows nothing but this one line.
    QCOMPARE(version.out, QByteArray("netmodctl " NETMODTOOL_VERSION "\n"));
}

void tst_UCommandTable::commandHelp_data()
{
    QTest::addColumn<QString>("command");
    // What must follow " [options] " at the end of the usage line, positional arguments and
    // required options included.
    QTest::addColumn<QString>("usage");
    // Texts that must occur somewhere in the command's help; their order and place are not
    // checked.
    QTest::addColumn<QStringList>("mentions");
    QTest::newRow("ports") << "ports"
                           << "ports" << QStringList{"--json"};
    QTest::newRow("identify") << "identify"
                              << "identify" << QStringList{"--port", "--json", "--trace"};
    QTest::newRow("read") << "read"
                          << "read" << QStringList{"--port", "--json", "--trace"};
    QTest::newRow("set")
        << "set"
        << "set"
        << QStringList{"--profile",          "--net-id",          "--node-id",   "--baud-rate",
                       "--data-bits",        "--parity",          "--stop-bits", "--band",
                       "--channel",          "--data-rate",       "--power",     "--any-model",
                       "hex, 1 to 4 digits", "hex, 1 to 8 digits"};
    QTest::newRow("default") << "default"
                             << "default" << QStringList{"--port", "--json"};
    QTest::newRow("save") << "save"
                          << "save FILE" << QStringList{"FILE", "--port", "--json"};
    QTest::newRow("line") << "line"
                          << "line --profile FILE --first-node-id HEX"
                          << QStringList{"--profile", "--first-node-id", "--last-node-id",
                                         "--ledger",  "--station",       "--operator",
                                         "--count",   "--log",           "hex, 1 to 4 digits"};
    QTest::newRow("release") << "release"
                             << "release --net-id HEX --node-id HEX --reason TEXT"
                             << QStringList{"--net-id", "--node-id", "--reason",    "--operator",
                                            "--check",  "--port",    "--unit",      "--scrapped",
                                            "--force",  "--ledger",  "nothing-held"};
    QTest::newRow("history") << "history"
                             << "history UNIT_ID | --net-id HEX --node-id HEX"
                             << QStringList{"UNIT_ID", "--net-id", "--node-id", "--ledger"};
    QTest::newRow("report") << "report"
                            << "report" << QStringList{"--since", "--until", "--station", "--html"};
    QTest::newRow("export") << "export"
                            << "export [FILE]"
                            << QStringList{"--since", "--until", "--format", "FILE"};
}

void tst_UCommandTable::commandHelp()
{
    QFETCH(QString, command);
    QFETCH(QString, usage);
    QFETCH(QStringList, mentions);
    const TRun r = run({command, QStringLiteral("--help")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // Only the first line is compared with the usage, so a wrapped usage text would fail here.
    const QByteArray usageLine = r.out.left(r.out.indexOf('\n'));
    QVERIFY2(usageLine.endsWith(" [options] " + usage.toLatin1()), usageLine.constData());
    // Plain substring search: "--port" would also be found inside a longer option name.
    for (const QString& m : mentions)
        QVERIFY2(r.out.contains(m.toLatin1()), qPrintable(m));
    QCOMPARE(linesPast80(r.out), QList<QByteArray>());
    // Every command's help ends with the exit statuses, the signals' last.
    QVERIFY2(r.out.contains("\n  6    written, not verified"), r.out.constData());
    // The newlines on both sides pin a whole line of the table, with its indent and column
    // spacing.
    QVERIFY2(r.out.contains("\n  130  stopped by Ctrl+C\n"), r.out.constData());
    // Trailing white space is trimmed first, so this fixes SIGTERM's status as the last text of
    // the help, after the one for Ctrl+C.
    QVERIFY2(r.out.trimmed().endsWith("143  stopped by SIGTERM"), r.out.constData());
    QVERIFY(sim->received().isEmpty());
}

void tst_UCommandTable::usageErrorsSendNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    // A part of the error text on stderr, mostly the word the user got wrong or left out.
    QTest::addColumn<QString>("message");
    // Here the usage text itself is the error. It goes to stderr with status 2, unlike the help
    // that was asked for, which goes to stdout with status 0.
    QTest::newRow("no command") << QStringList{} << "Usage:";
    QTest::newRow("unknown command") << QStringList{"reed"} << "unknown command";
    QTest::newRow("unknown option") << QStringList{"read", "--bogus"} << "bogus";
    QTest::newRow("extra argument") << QStringList{"read", "now"} << "now";
    QTest::newRow("bad port") << QStringList{"read", "-p", "COMX"} << "COMX";
    QTest::newRow("set without values") << QStringList{"set"} << "at least one";
    QTest::newRow("save without file") << QStringList{"save"} << "FILE";
    QTest::newRow("line without profile")
        << QStringList{"line", "--first-node-id", "1"} << "--profile";
    // G is no hex digit, so "1G" is refused as a whole instead of being read as 1.
    QTest::newRow("line bad first id")
        << QStringList{"line", "--profile", "p", "--first-node-id", "1G"} << "hex, 1 to 4 digits";
    QTest::newRow("ports has no port") << QStringList{"ports", "-p", "COM9"} << "p";
    QTest::newRow("unknown option before the command") << QStringList{"--bogus", "read"} << "bogus";
    QTest::newRow("unknown option after, port before")
        << QStringList{"-p", "COM9", "read", "--bogus"} << "bogus";
    // The port is accepted before the command word only if the command that follows takes one, and
    // ports does not.
    QTest::newRow("port before ports") << QStringList{"-p", "COM9", "ports"} << "port";
    QTest::newRow("help for an unknown command")
        << QStringList{"help", "reed"} << "unknown command";
    // The list ends with "--count", so the one string added to it below becomes that option's
    // value. Everything before it is well formed, which leaves the count as the only thing to
    // complain about.
    const QStringList line{"line", "-p",     "COM9", "--profile", "p", "--first-node-id",
                           "1",    "--count"};
    // The count has to be plain decimal digits: blanks, signs, a hex prefix, a fraction and an
    // empty value are refused, and so is zero. 65537 is one more than the 65536 values that a NODE
    // ID of four hex digits can take. The row names quote the value, so that " 3" and "3 " can be
    // told apart in the log.
    for (const char* count : {" 3", "3 ", "+3", "-3", "0", "0x3", "3.0", "", "65537"})
        QTest::newRow(qPrintable(QStringLiteral("count \"%1\"").arg(count)))
            << line + QStringList{count} << "--count";
}

void tst_UCommandTable::usageErrorsSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    // Without --json a usage error leaves stdout empty, so a script that reads results gets no
    // half answer.
    QVERIFY(r.out.isEmpty());
    // The arguments are checked before the module is spoken to, even in rows that name a working
    // port.
    QVERIFY(sim->received().isEmpty());
}

void tst_UCommandTable::globalOptionsAnywhere_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("trace");
    QTest::newRow("-p before") << QStringList{"-p", "COM9", "read"} << false << false;
    // A bare number names the same port as the COM form, so 9 and COM9 reach the same module.
    QTest::newRow("--port= before") << QStringList{"--port=9", "read"} << false << false;
    QTest::newRow("--json before") << QStringList{"--json", "read", "-p", "COM9"} << true << false;
    QTest::newRow("--trace before")
        << QStringList{"--trace", "-p", "COM9", "read"} << false << true;
    QTest::newRow("all before") << QStringList{"-p", "COM9", "--json", "--trace", "read"} << true
                                << true;
    QTest::newRow("all after") << QStringList{"read", "-p", "COM9", "--json", "--trace"} << true
                               << true;
    // COM3 names no device here: only the later one can have worked.
    QTest::newRow("port after wins")
        << QStringList{"-p", "COM3", "read", "-p", "COM9"} << false << false;
}

void tst_UCommandTable::globalOptionsAnywhere()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, json);
    QFETCH(bool, trace);
    // A block that differs from the module's defaults, so the output can only match if it was read
    // from the module.
    sim->setParameters(blockOf(SampleHex));
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // Either form has to show the same block: as JSON through its raw field, as text through the
    // complete output.
    if (json)
        QCOMPARE(QJsonDocument::fromJson(r.out).object().value("raw"),
                 QJsonValue("05020900040102031234ABCD00FF"));
    else
        QCOMPARE(r.out, QByteArray(SampleText));
    // Without --trace stderr must hold no traced exchange at all; with it, exactly one.
    QCOMPARE(tracedNames(r.err), trace ? QStringList{"READ"} : QStringList{});
    // One READ and nothing else: neither option may add an exchange of its own.
    QCOMPARE(sim->received(), bytesOf(CmdRead));
}

void tst_UCommandTable::helpCommandEqualsCommandHelp_data()
{
    QTest::addColumn<QString>("command");
    for (const char* command : {"ports", "identify", "read", "set", "default", "save", "line"})
        QTest::newRow(command) << command;
}

void tst_UCommandTable::helpCommandEqualsCommandHelp()
{
    QFETCH(QString, command);
    // Three ways to ask for the same text: the option after the command, the help word before it,
    // and the option before it.
    const TRun afterCommand = run({command, QStringLiteral("--help")});
    const TRun helpWord = run({QStringLiteral("help"), command});
    const TRun beforeCommand = run({QStringLiteral("--help"), command});
    QCOMPARE(afterCommand.exitCode, 0);
    // Only this output is checked for content. The other two are compared with it below, so three
    // equally empty or general texts cannot pass.
    QVERIFY2(afterCommand.out.contains(" [options] " + command.toLatin1()),
             afterCommand.out.constData());
    QCOMPARE(helpWord.exitCode, 0);
    QCOMPARE(helpWord.out, afterCommand.out);
    QCOMPARE(beforeCommand.exitCode, 0);
    QCOMPARE(beforeCommand.out, afterCommand.out);
    QVERIFY(sim->received().isEmpty());
}

void tst_UCommandTable::typedValuesQuotedSafely_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The text as it has to appear on stderr, with control bytes written as \x and two hex digits.
    QTest::addColumn<QString>("shown");
    QTest::newRow("escape sequence in a value")
        << QStringList{"set", "-p", "COM9", "--parity", "\x1b]0;owned\x07"}
        << R"(\x1B]0;owned\x07)";
    // A value of 100000 characters is shown as its first 80 followed by three dots.
    QTest::newRow("huge value") << QStringList{"set", "-p", "COM9", "--parity",
                                               QString(100000, u'A')}
                                << QString(80, u'A') + "...";
    QTest::newRow("escape sequence as the port")
        << QStringList{"read", "-p", "\x1b[2J"} << R"(\x1B[2J)";
    QTest::newRow("escape sequence in a device path")
        << QStringList{"read", "-p", "/dev/\x1b[2J"} << R"(/dev/\x1B[2J)";
    QTest::newRow("escape sequence as the command") << QStringList{"\x1b[2J"} << R"(\x1B[2J)";
    QTest::newRow("escape sequence as an option")
        << QStringList{"read", "--\x1b[2J"} << R"(\x1B[2J)";
    // U+009B is a control character above ASCII. In UTF-8 it is the two bytes C2 9B, and each is
    // escaped, so the value followed by its digit reads \xC2\x9B3.
    QTest::newRow("escape sequence as a count") << QStringList{"line",
                                                               "--profile",
                                                               "p",
                                                               "--first-node-id",
                                                               "1",
                                                               "--count",
                                                               "\u009b"
                                                               "3"}
                                                << R"(\xC2\x9B3)";
}

void tst_UCommandTable::typedValuesQuotedSafely()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, shown);
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(shown.toUtf8()), r.err.constData());
    // The failure text is percent-encoded, so that a failing test does not itself send the control
    // bytes to the terminal.
    QVERIFY2(!hasRawControlBytes(r.err), r.err.toPercentEncoding().constData());
    // Bounds the whole message, not just the quoted value, so the long value cannot slip in a
    // second time.
    QVERIFY2(r.err.size() < 1000, r.err.left(1000).constData());
    QVERIFY(sim->received().isEmpty());
}

void tst_UCommandTable::jsonOnEveryFailure_data()
{
    QTest::addColumn<QStringList>("arguments");
    // How the simulated module or the user spoils the run; empty when the arguments alone are at
    // fault.
    QTest::addColumn<QString>("misbehaviour");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("exitCode");
    const QStringList read{"read", "-p", "COM9", "--json"};
    // The bad option comes before --json, yet the error must still be given as JSON. Parsing
    // therefore cannot forget the format when it meets the first error.
    QTest::newRow("unknown option") << QStringList{"read", "--bogus", "--json"} << ""
                                    << "usage" << 2;
    QTest::newRow("unknown command, --json before it") << QStringList{"--json", "reed"} << ""
                                                       << "usage" << 2;
    QTest::newRow("line, count with a sign")
        << QStringList{"line", "--json", "--profile", "p", "--first-node-id", "1", "--count", "+3"}
        << ""
        << "usage" << 2;
    // The text in angle brackets is a placeholder; the test body puts in a path at which no file
    // was made.
    QTest::newRow("no such port") << QStringList{"read", "--json", "-p", "<missing>"} << ""
                                  << "port" << 1;
    QTest::newRow("profile missing")
        << QStringList{"set", "-p", "COM9", "--json", "--profile", "<missing>"} << ""
        << "file" << 1;
    // Status 1 stands for a file that cannot be opened, 2 for one that opens but holds wrong
    // content.
    QTest::newRow("profile content wrong")
        << QStringList{"set", "-p", "COM9", "--json", "--profile", "<bad profile>"} << ""
        << "usage" << 2;
    QTest::newRow("no answer") << read << "silent"
                               << "no-answer" << 3;
    QTest::newRow("short READ reply") << read << "short"
                                      << "bad-reply" << 4;
    QTest::newRow("identity not one")
        << QStringList{"identify", "-p", "COM9", "--json"} << "garbled identity"
        << "bad-reply" << 4;
    QTest::newRow("DEFAULT refused") << QStringList{"default", "-p", "COM9", "--json"} << "refuse"
                                     << "refused" << 4;
    QTest::newRow("save, no answer")
        << QStringList{"save", "-p", "COM9", "--json", "<new file>"} << "silent"
        << "no-answer" << 3;
    QTest::newRow("Ctrl+C") << read << "Ctrl+C"
                            << "interrupted" << 130;
}

void tst_UCommandTable::jsonOnEveryFailure()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, misbehaviour);
    QFETCH(QString, result);
    QFETCH(int, exitCode);
    arguments.replaceInStrings(QStringLiteral("<missing>"), dir->filePath(QStringLiteral("gone")));
    arguments.replaceInStrings(QStringLiteral("<new file>"),
                               dir->filePath(QStringLiteral("p.json")));
    // Channel 99 lies outside the allowed 1 to 40. The file is written for every row, used or not,
    // and has its own name so that it cannot disturb the check for p.json at the end.
    arguments.replaceInStrings(QStringLiteral("<bad profile>"),
                               writeFile(QStringLiteral("bad.json"), R"({"channel": 99})"));
    // For Ctrl+C the module stays silent too, so the signal finds the command waiting for an
    // answer that will not come.
    sim->setSilent(misbehaviour == "silent" || misbehaviour == "Ctrl+C");
    // Four bytes before the line end, where a parameter block has fourteen.
    if (misbehaviour == "short")
        sim->setReplyOverride(QByteArray("\x14\x01\x03\x07\r\n", 6));
    else if (misbehaviour == "garbled identity")
        sim->setIdentity("\x00\xff\x1b[2J");
    else if (misbehaviour == "refuse")
        sim->setReplyOverride(QByteArray("ER\r\n"));
    else if (misbehaviour == "Ctrl+C")
        connect(sim.get(), &TSimModule::frameHandled, this, [this] {
            // The signal goes out from the event loop while run() is waiting, so it is sent only
            // if a process is there to take it.
            if (running)
                ::kill(pid_t(running->processId()), SIGINT);
        });
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    // Stdout has to be one JSON object and nothing else; any text before or after it would make
    // the parser fail.
    QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), r.out.constData());
    const QJsonObject o = doc.object();
    QCOMPARE(o.value("result").toString(), result);
    const QString message = o.value("error").toString();
    // An empty message would let the comparison with stderr below pass on the program's name
    // alone.
    QVERIFY(!message.isEmpty());
    // The message for people is the same, on stderr.
    QVERIFY2(r.err.contains("netmodctl: " + message.toUtf8() + '\n'), r.err.constData());
    // Matters for the save row, whose target this is: a save that got no answer must not leave a
    // file behind.
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("p.json"))));
}

QTEST_GUILESS_MAIN(tst_UCommandTable)
#include "tst_UCommandTable.moc"
