// netmodctl as a user runs it: the real executable, through the real serial
// path, against a simulated module that lives in this test's event loop.
#include "TNetmodctlRun.h"
#include "link/UComm.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace netmodctlrun;

namespace {

// Channel 05, band 470, rate 115200, power 0, baud 14400, 7 data bits, 2 stop
// bits, even parity, NET ID 1234ABCD, NODE ID 00FF.
const char* const SampleHex = "0502090004010203"
                              "1234ABCD"
                              "00FF";

// The text form of SampleHex. Its codes 05 02 09 00 04 01 02 03 read as channel 5, band 470, rate
// 115200, power 0, baud 14400, 7 data bits, 2 stop bits and Even; the channel prints as two
// decimal digits, and raw repeats the 14 bytes in the module's own order. Tests compare the whole
// output with it, so the order of its lines counts too.
const char* const SampleText = "net_id 1234ABCD\n"
                               "node_id 00FF\n"
                               "baud_rate 14400\n"
                               "data_bits 7\n"
                               "parity Even\n"
                               "stop_bits 2\n"
                               "band 470\n"
                               "channel 05\n"
                               "frequency_mhz 474.92\n"
                               "data_rate 115200\n"
                               "power 0\n"
                               "raw 05020900040102031234ABCD00FF\n";

// The factory block as text; 14 in raw is hex for channel 20. defaultRestores expects it after
// DEFAULT, and traceLines expects it from a module nobody has configured, so the simulator has to
// start out with the same block that DEFAULT restores.
const char* const DefaultText = "net_id 00000000\n"
                                "node_id 0000\n"
                                "baud_rate 9600\n"
                                "data_bits 8\n"
                                "parity None\n"
                                "stop_bits 1\n"
                                "band 433\n"
                                "channel 20\n"
                                "frequency_mhz 433.92\n"
                                "data_rate 9600\n"
                                "power 7\n"
                                "raw 1401030703020101000000000000\n";

// True when a byte outside printable ASCII (a newline aside) would reach the
// terminal as it is.
bool hasRawControlBytes(const QByteArray& bytes)
{
    // Tabs, carriage returns, escape, DEL and the bytes from 0x80 up all count as raw. Text that
    // passes is plain ASCII, so non-ASCII input has to show up in escaped form.
    for (const char c : bytes) {
        // The cast makes the range test independent of whether char is signed: 0x9B is 155 here
        // and falls to the upper bound.
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\n' && (byte < 0x20 || byte >= 0x7F))
            return true;
    }
    return false;
}

// The frames' names on the trace's ">" lines, in order.
QStringList tracedNames(const QByteArray& err)
{
    // Stays empty when the run had no --trace, which globalOptionsAnywhere uses to show that the
    // trace is off unless asked for.
    QStringList names;
    // "12 > READ AA FA 01" yields READ. Reply lines carry "<" and the opening line "0 = ", so
    // neither matches, and the empty piece after the last newline does not either.
    static const QRegularExpression written(QStringLiteral(R"(^\d+ > ([A-Z]+) )"));
    for (const QByteArray& line : err.split('\n'))
        if (const QRegularExpressionMatch m = written.match(QString::fromLatin1(line));
            m.hasMatch())
            names << m.captured(1);
    return names;
}

} // namespace

// Qt Test runs the slots in the order of their declaration and feeds each test the rows of the
// slot with the same name plus _data. A test prepares the inherited simulator (sim) and its files
// under dir, starts the program through run(), then judges exit code, stdout, stderr and the bytes
// the simulator received. Handlers connected to frameHandled act while the child is still running,
// which is how a test changes the module or signals the program in mid-exchange.
class tst_netmodctl : public TNetmodctlRun
{
    Q_OBJECT
private slots:
    // Runs before each data row, not once per test, so settings made on the simulator for one row
    // are not meant to reach the next.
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

    void identify();
    void readText();
    void readJson();
    void readUnknownCodes();
    void moduleFailures_data();
    void moduleFailures();
    void refusalQuotesReplySafely();
    void identifyRefusesMalformedReplies_data();
    void identifyRefusesMalformedReplies();

    void setChangesOnlyWhatIsNamed();
    void setRefusesBadValues_data();
    void setRefusesBadValues();
    void setProfileThenOptions();
    void setReadBackDiffers();
    void setAfterSetOutcomes_data();
    void setAfterSetOutcomes();
    void setInterruptedAfterSet_data();
    void setInterruptedAfterSet();
    void setChecksModel_data();
    void setChecksModel();

    void ctrlCStopsCommand_data();
    void ctrlCStopsCommand();
    void defaultRestores();
    void saveThenSetReproducesModule();
    void profileErrorsSendNothing_data();
    void profileErrorsSendNothing();
    void saveToUnwritablePlace();
    void profileFilesRefused_data();
    void profileFilesRefused();
    void saveRefusesSpecialTargets_data();
    void saveRefusesSpecialTargets();
    void saveFailureLeavesOldFile_data();
    void saveFailureLeavesOldFile();

    void portSpecs_data();
    void portSpecs();
    void portMissing();
    void portInUse();
    void traceLines();
    void traceNamesEachCommand_data();
    void traceNamesEachCommand();

    void lineConfiguresModules_data();
    void lineConfiguresModules();
    void lineStopsAfterFFFF();
    void lineCtrlCWhileWaiting();
    void lineCtrlCWhileConfiguring_data();
    void lineCtrlCWhileConfiguring();
    void lineMismatchSpendsNodeId();
    void lineOneMissedReplyIsNoUnplug();
    void lineStartsOnlyOnUsablePort();
    void lineStopsWhenLogFails_data();
    void lineStopsWhenLogFails();
    void portsListed();
    void staleInputAndNonIdentities();
};

void tst_netmodctl::init()
{
    // A failed check in init() keeps Qt Test from running the test body, so no row goes on without
    // its fixture.
    QVERIFY(startFixture());
}

void tst_netmodctl::cleanup()
{
    stopFixture();
}

namespace {

// Lines longer than a terminal's 80 columns; the usage line is measured as it
// reads for the installed program, whatever path the test started it by.
QList<QByteArray> linesPast80(const QByteArray& help)
{
    // Returns the offending lines themselves rather than a flag, so a failed comparison with the
    // empty list has the text at hand. Length is counted in bytes, which equals columns for ASCII
    // help.
    QList<QByteArray> wide;
    for (QByteArray line : help.split('\n')) {
        // Everything between "Usage: " and " [options]" is the path the program was started by.
        // "Usage: /some/build/dir/netmodctl [options] read" is measured as "Usage: netmodctl
        // [options] read", so a deep build directory cannot fail the test.
        if (line.startsWith("Usage: "))
            line = "Usage: netmodctl" + line.mid(line.indexOf(" [options]"));
        // A line of exactly 80 passes.
        if (line.size() > 80)
            wide << line;
    }
    return wide;
}

} // namespace

// ---- Help and usage ----

void tst_netmodctl::helpAndVersion()
{
    const TRun help = run({QStringLiteral("--help")});
    QVERIFY(help.finished);
    QCOMPARE(help.exitCode, 0);
    // The two spaces before and the one after tie the match to an entry of the command list:
    // "line" inside a longer word, or at the start of a sentence, does not count.
    for (const char* command : {"ports", "identify", "read", "set", "default", "save", "line"})
        QVERIFY2(help.out.contains(QByteArray("  ") + command + ' '), command);
    // The general help has to give the exit status for Ctrl+C as well; commandHelp checks the
    // fuller list for single commands.
    QVERIFY(help.out.contains("130"));
    QCOMPARE(linesPast80(help.out), QList<QByteArray>());

    const TRun version = run({QStringLiteral("--version")});
    QCOMPARE(version.exitCode, 0);
    // The macro is a string literal joined at compile time, so the expected text follows the
    // version this build was given. The comparison is exact, newline included.
    QCOMPARE(version.out, QByteArray("netmodctl " NETMODTOOL_VERSION "\n"));
}

void tst_netmodctl::commandHelp_data()
{
    // The usage column is what must follow " [options] " on the first line of help, operands
    // included. The mentions are plain substrings looked for anywhere in the output.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("usage");
    QTest::addColumn<QStringList>("mentions");
    QTest::newRow("ports") << "ports"
                           << "ports" << QStringList{"--json"};
    QTest::newRow("identify") << "identify"
                              << "identify" << QStringList{"--port", "--json", "--trace"};
    QTest::newRow("read") << "read"
                          << "read" << QStringList{"--port", "--json", "--trace"};
    // Besides the option names, the two hex ranges are required: they tell a user that short IDs
    // are accepted, as setChangesOnlyWhatIsNamed does with "a" for 000A.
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
                             << "release --net-id HEX --node-id HEX"
                             << QStringList{"--net-id", "--node-id", "--force", "--ledger"};
    QTest::newRow("report") << "report"
                            << "report" << QStringList{"--since", "--until", "--station", "--html"};
    QTest::newRow("export") << "export"
                            << "export [FILE]"
                            << QStringList{"--since", "--until", "--format", "FILE"};
}

void tst_netmodctl::commandHelp()
{
    QFETCH(QString, command);
    QFETCH(QString, usage);
    QFETCH(QStringList, mentions);
    const TRun r = run({command, QStringLiteral("--help")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // The usage line is the first line of stdout. Taking it alone keeps a later mention of an
    // operand from satisfying the check.
    const QByteArray usageLine = r.out.left(r.out.indexOf('\n'));
    // Matching the end of the line means an extra or a lost operand fails: "save" without FILE
    // would not end in "save FILE".
    QVERIFY2(usageLine.endsWith(" [options] " + usage.toLatin1()), usageLine.constData());
    for (const QString& m : mentions)
        QVERIFY2(r.out.contains(m.toLatin1()), qPrintable(m));
    QCOMPARE(linesPast80(r.out), QList<QByteArray>());
    // Every command's help ends with the exit statuses, the signals' last.
    QVERIFY2(r.out.contains("\n  6    written, not verified"), r.out.constData());
    QVERIFY2(r.out.contains("\n  130  stopped by Ctrl+C\n"), r.out.constData());
    // trimmed() drops the final newline, so the SIGTERM entry must be the very last text of the
    // help.
    QVERIFY2(r.out.trimmed().endsWith("143  stopped by SIGTERM"), r.out.constData());
    // Asking for help must not reach the module, even for the commands that talk to one.
    QVERIFY(sim->received().isEmpty());
}

void tst_netmodctl::usageErrorsSendNothing_data()
{
    // Each row is a command line that has to be refused with status 2, and a piece of the message
    // that shows it was refused for the intended reason.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << "Usage:";
    QTest::newRow("unknown command") << QStringList{"reed"} << "unknown command";
    QTest::newRow("unknown option") << QStringList{"read", "--bogus"} << "bogus";
    QTest::newRow("extra argument") << QStringList{"read", "now"} << "now";
    QTest::newRow("bad port") << QStringList{"read", "-p", "COMX"} << "COMX";
    QTest::newRow("set without values") << QStringList{"set"} << "at least one";
    QTest::newRow("save without file") << QStringList{"save"} << "FILE";
    QTest::newRow("line without profile")
        << QStringList{"line", "--first-node-id", "1"} << "--profile";
    // G is no hex digit. The message has to state the accepted form, not just that the value is
    // bad.
    QTest::newRow("line bad first id")
        << QStringList{"line", "--profile", "p", "--first-node-id", "1G"} << "hex, 1 to 4 digits";
    QTest::newRow("ports has no port") << QStringList{"ports", "-p", "COM9"} << "p";
    QTest::newRow("unknown option before the command") << QStringList{"--bogus", "read"} << "bogus";
    QTest::newRow("unknown option after, port before")
        << QStringList{"-p", "COM9", "read", "--bogus"} << "bogus";
    // ports does not work on a single port, so a --port is refused in front of the command as well
    // as after it.
    QTest::newRow("port before ports") << QStringList{"-p", "COM9", "ports"} << "port";
    QTest::newRow("help for an unknown command")
        << QStringList{"help", "reed"} << "unknown command";
    // Complete apart from the value of --count, which each row of the loop appends. With no file
    // named p at hand, a profile opened first would give status 1, so the expected 2 also means
    // that the count is judged before the profile is read.
    const QStringList line{"line", "-p",     "COM9", "--profile", "p", "--first-node-id",
                           "1",    "--count"};
    // A lenient conversion such as QString::toInt() would take " 3", "3 " and "+3"; here the count
    // must be plain decimal digits. 65537 is one more than the 65536 values a 16-bit NODE ID can
    // have.
    for (const char* count : {" 3", "3 ", "+3", "-3", "0", "0x3", "3.0", "", "65537"})
        QTest::newRow(qPrintable(QStringLiteral("count \"%1\"").arg(count)))
            << line + QStringList{count} << "--count";
}

void tst_netmodctl::usageErrorsSendNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    // Status 2 is for what the user typed. Ports and files that cannot be used give 1, as
    // portMissing and profileErrorsSendNothing show.
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    // The complaint belongs on stderr, so a script reading stdout gets nothing it could take for a
    // result.
    QVERIFY(r.out.isEmpty());
    QVERIFY(sim->received().isEmpty());
}

void tst_netmodctl::globalOptionsAnywhere_data()
{
    // The rows differ in where the options stand and in what they switch on; the command is a read
    // of the same module throughout, so the body can expect the same values each time.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("trace");
    QTest::newRow("-p before") << QStringList{"-p", "COM9", "read"} << false << false;
    // A bare number is short for the COM name: 9 reaches the same port as COM9.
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

void tst_netmodctl::globalOptionsAnywhere()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, json);
    QFETCH(bool, trace);
    // A block unlike the factory one, so the expected output can only have come from this module's
    // answer.
    sim->setParameters(blockOf(SampleHex));
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // The raw field is enough to show that stdout was JSON and carried the whole block; readJson
    // checks the fields one by one.
    if (json)
        QCOMPARE(QJsonDocument::fromJson(r.out).object().value("raw"),
                 QJsonValue("05020900040102031234ABCD00FF"));
    else
        QCOMPARE(r.out, QByteArray(SampleText));
    // Checked in both directions: the trace must name one READ when asked for, and nothing when
    // not.
    QCOMPARE(tracedNames(r.err), trace ? QStringList{"READ"} : QStringList{});
    // One READ and no other frame: giving an option twice or in front of the command must not
    // cause a second exchange.
    QCOMPARE(sim->received(), bytesOf(CmdRead));
}

void tst_netmodctl::helpCommandEqualsCommandHelp_data()
{
    QTest::addColumn<QString>("command");
    for (const char* command : {"ports", "identify", "read", "set", "default", "save", "line"})
        QTest::newRow(command) << command;
}

void tst_netmodctl::helpCommandEqualsCommandHelp()
{
    QFETCH(QString, command);
    // Three spellings of one request. The first serves as the reference for the other two.
    const TRun afterCommand = run({command, QStringLiteral("--help")});
    const TRun helpWord = run({QStringLiteral("help"), command});
    const TRun beforeCommand = run({QStringLiteral("--help"), command});
    QCOMPARE(afterCommand.exitCode, 0);
    // Makes sure that the reference is the help of this command. Without it the three would also
    // agree if each printed the general help.
    QVERIFY2(afterCommand.out.contains(" [options] " + command.toLatin1()),
             afterCommand.out.constData());
    QCOMPARE(helpWord.exitCode, 0);
    QCOMPARE(helpWord.out, afterCommand.out);
    QCOMPARE(beforeCommand.exitCode, 0);
    QCOMPARE(beforeCommand.out, afterCommand.out);
    QVERIFY(sim->received().isEmpty());
}

void tst_netmodctl::typedValuesQuotedSafely_data()
{
    // The shown column is written as raw strings: \x1B there is four printable characters, the
    // escaped form the user should read, while \x1b in the arguments is the real control byte.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("shown");
    QTest::newRow("escape sequence in a value")
        << QStringList{"set", "-p", "COM9", "--parity", "\x1b]0;owned\x07"}
        << R"(\x1B]0;owned\x07)";
    // A value of 100000 characters is cut to its first 80 and three dots.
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
    // U+009B goes through the command line as the two UTF-8 bytes C2 9B. Each is escaped by
    // itself, and the printable 3 after them stays as it is.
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

void tst_netmodctl::typedValuesQuotedSafely()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, shown);
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(shown.toUtf8()), r.err.constData());
    // The failure message is percent-encoded, so a failing run does not send the very bytes to the
    // terminal that it complains about.
    QVERIFY2(!hasRawControlBytes(r.err), r.err.toPercentEncoding().constData());
    // Bounds the whole message. A program that quoted the huge value in full anywhere in it would
    // exceed this a hundredfold.
    QVERIFY2(r.err.size() < 1000, r.err.left(1000).constData());
    QVERIFY(sim->received().isEmpty());
}

void tst_netmodctl::jsonOnEveryFailure_data()
{
    // misbehaviour selects what the simulator does in the body. Words in angle brackets stand for
    // paths that do not exist yet, because this function runs before init() has prepared the row's
    // directory.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("misbehaviour");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("exitCode");
    const QStringList read{"read", "-p", "COM9", "--json"};
    // The error comes before --json on the command line, yet the answer has to be JSON: the parser
    // may not stop looking for --json at the first mistake.
    QTest::newRow("unknown option") << QStringList{"read", "--bogus", "--json"} << ""
                                    << "usage" << 2;
    QTest::newRow("unknown command, --json before it") << QStringList{"--json", "reed"} << ""
                                                       << "usage" << 2;
    QTest::newRow("line, count with a sign")
        << QStringList{"line", "--json", "--profile", "p", "--first-node-id", "1", "--count", "+3"}
        << ""
        << "usage" << 2;
    // A port or file that is not there is status 1, with "port" and "file" telling the two apart
    // for a script.
    QTest::newRow("no such port") << QStringList{"read", "--json", "-p", "<missing>"} << ""
                                  << "port" << 1;
    QTest::newRow("profile missing")
        << QStringList{"set", "-p", "COM9", "--json", "--profile", "<missing>"} << ""
        << "file" << 1;
    // The file can be read but its content is wrong. That counts as a usage error, 2, and not as a
    // file error.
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
    // 130 is 128 plus 2, the number of SIGINT, as a shell reports it.
    QTest::newRow("Ctrl+C") << read << "Ctrl+C"
                            << "interrupted" << 130;
}

void tst_netmodctl::jsonOnEveryFailure()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, misbehaviour);
    QFETCH(QString, result);
    QFETCH(int, exitCode);
    // Works on this row's own copy of the arguments. No file called gone is created, so the path
    // is sure to be missing.
    arguments.replaceInStrings(QStringLiteral("<missing>"), dir->filePath(QStringLiteral("gone")));
    arguments.replaceInStrings(QStringLiteral("<new file>"),
                               dir->filePath(QStringLiteral("p.json")));
    // Written for every row, used by one. Channel 99 is valid JSON but lies outside 1 to 40, so
    // the failure is one of content.
    arguments.replaceInStrings(QStringLiteral("<bad profile>"),
                               writeFile(QStringLiteral("bad.json"), R"({"channel": 99})"));
    // For Ctrl+C the module stays silent as well, so that the program is still waiting for the
    // reply when the signal reaches it.
    sim->setSilent(misbehaviour == "silent" || misbehaviour == "Ctrl+C");
    // Four data bytes and CR LF, where a READ reply has fourteen data bytes before its CR LF.
    if (misbehaviour == "short")
        sim->setReplyOverride(QByteArray("\x14\x01\x03\x07\r\n", 6));
    else if (misbehaviour == "garbled identity")
        sim->setIdentity("\x00\xff\x1b[2J");
    else if (misbehaviour == "refuse")
        sim->setReplyOverride(QByteArray("ER\r\n"));
    else if (misbehaviour == "Ctrl+C")
        connect(sim.get(), &TSimModule::frameHandled, this, [this] {
            // The handler runs in this process while run() waits for the child, and frameHandled
            // is raised for a silent module too. The pointer is tested because a frame could be
            // handled when no child is there to signal.
            if (running)
                ::kill(pid_t(running->processId()), SIGINT);
        });
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    // fromJson() also reports text after the document as an error, so a pass means that stdout
    // held one JSON object and nothing else.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    QVERIFY2(error.error == QJsonParseError::NoError && doc.isObject(), r.out.constData());
    const QJsonObject o = doc.object();
    QCOMPARE(o.value("result").toString(), result);
    // The same text is looked for on stderr below as a complete line, after "netmodctl: ".
    const QString message = o.value("error").toString();
    QVERIFY(!message.isEmpty());
    // The message for people is the same, on stderr.
    QVERIFY2(r.err.contains("netmodctl: " + message.toUtf8() + '\n'), r.err.constData());
    // Matters for the row that saves: a module that gives no answer must not leave a profile
    // behind, not even an empty one.
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("p.json"))));
}

// ---- Identify and read ----

void tst_netmodctl::identify()
{
    // The model is the part before the underscore and the version starts at the V, so
    // NM868_xyzV2.0b gives NM868 and V2.0b; the letters between them are not printed.
    sim->setIdentity("NM868_xyzV2.0b");
    const TRun text = run({QStringLiteral("identify"), QStringLiteral("-p"), SimPortName});
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.out, QByteArray("model NM868\nversion V2.0b\n"));
    QCOMPARE(sim->received(), bytesOf(CmdIdentify));

    // The same module asked again, with the port given as a number and the answer as JSON.
    const TRun json =
        run({QStringLiteral("identify"), QStringLiteral("--json"), QStringLiteral("--port=9")});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(o.value("model").toString(), QStringLiteral("NM868"));
    QCOMPARE(o.value("version").toString(), QStringLiteral("V2.0b"));
}

void tst_netmodctl::readText()
{
    sim->setParameters(blockOf(SampleHex));
    const TRun r = run({QStringLiteral("read"), QStringLiteral("-p"), QStringLiteral("com9")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray(SampleText));
    // Reading takes one exchange: the IDs, line settings and radio values all come from the one
    // block.
    QCOMPARE(sim->received(), bytesOf(CmdRead));
}

void tst_netmodctl::readJson()
{
    sim->setParameters(blockOf(SampleHex));
    const TRun r =
        run({QStringLiteral("read"), QStringLiteral("--json"), QStringLiteral("-p"), SimPortName});
    QCOMPARE(r.exitCode, 0);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject o = doc.object();
    // Twelve members, one for each line of the text form. A new field has to be added to this
    // count and to SampleText.
    QCOMPARE(o.size(), 12);
    // The IDs are strings, which keeps their leading zeros; baud rate, channel and the other
    // quantities below are numbers, so channel 05 of the text form is 5 here.
    QCOMPARE(o.value("net_id"), QJsonValue("1234ABCD"));
    QCOMPARE(o.value("node_id"), QJsonValue("00FF"));
    QCOMPARE(o.value("baud_rate"), QJsonValue(14400));
    QCOMPARE(o.value("data_bits"), QJsonValue(7));
    QCOMPARE(o.value("parity"), QJsonValue("Even"));
    QCOMPARE(o.value("stop_bits"), QJsonValue(2));
    QCOMPARE(o.value("band"), QJsonValue(470));
    QCOMPARE(o.value("channel"), QJsonValue(5));
    QCOMPARE(o.value("frequency_mhz"), QJsonValue(474.92));
    QCOMPARE(o.value("data_rate"), QJsonValue(115200));
    QCOMPARE(o.value("power"), QJsonValue(0));
    QCOMPARE(o.value("raw"), QJsonValue("05020900040102031234ABCD00FF"));
}

void tst_netmodctl::readUnknownCodes()
{
    // Band 5 and power 9 name no list item: null / "?", the frequency with them.
    sim->setParameters(blockOf("1405030903020101"
                               "00000000"
                               "0001"));
    const TRun json =
        run({QStringLiteral("read"), QStringLiteral("--json"), QStringLiteral("-p"), SimPortName});
    // Codes the program cannot name are not a failure: the module answered correctly, and the user
    // still gets the rest.
    QCOMPARE(json.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(json.out).object();
    QVERIFY(o.value("band").isNull());
    QVERIFY(o.value("power").isNull());
    // The frequency follows from band and channel, so without a known band there is none to give,
    // although the channel itself is known.
    QVERIFY(o.value("frequency_mhz").isNull());
    // 0x14 is still read as channel 20; one unknown code does not spoil its neighbours.
    QCOMPARE(o.value("channel"), QJsonValue(20));
    QCOMPARE(o.value("raw"), QJsonValue("1405030903020101000000000001"));

    // The text form shows "?" where JSON has null. The raw line carries the real codes, 05 for the
    // band and 09 for the power, so nothing is lost.
    const TRun text = run({QStringLiteral("read"), QStringLiteral("-p"), SimPortName});
    QVERIFY(text.out.contains("\nband ?\n"));
    QVERIFY(text.out.contains("\nfrequency_mhz ?\n"));
    QVERIFY(text.out.contains("\npower ?\n"));
    QVERIFY(text.out.contains("\nraw 1405030903020101000000000001\n"));
}

void tst_netmodctl::moduleFailures_data()
{
    // 3 means that the module gave no answer, 4 that it gave one the program cannot accept,
    // whether malformed or a refusal.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("misbehaviour");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("identify, silent") << "identify"
                                      << "silent" << 3;
    QTest::newRow("read, silent") << "read"
                                  << "silent" << 3;
    QTest::newRow("read, short reply") << "read"
                                       << "short" << 4;
    QTest::newRow("read, long reply") << "read"
                                      << "long" << 4;
    QTest::newRow("default, silent") << "default"
                                     << "silent" << 3;
    QTest::newRow("default, refused") << "default"
                                      << "refuse" << 4;
    // save asks for the identity before it reads the block, so with this reply in place its first
    // question already gets an unusable answer.
    QTest::newRow("save, short reply") << "save"
                                       << "short" << 4;
    QTest::newRow("set, silent") << "set"
                                 << "silent" << 3;
    QTest::newRow("set, short first read") << "set"
                                           << "short" << 4;
    // Unlike "refuse", this lets READ succeed and turns down SET alone, so the failure comes at
    // the second exchange.
    QTest::newRow("set, refused") << "set"
                                  << "refuseSet" << 4;
}

void tst_netmodctl::moduleFailures()
{
    QFETCH(QString, command);
    QFETCH(QString, misbehaviour);
    QFETCH(int, exitCode);
    // Fourteen data bytes make a block; "short" sends 4 and "long" sends 15, both properly ended
    // with CR LF. One byte too many has to be refused just like ten too few.
    if (misbehaviour == "silent")
        sim->setSilent(true);
    else if (misbehaviour == "short")
        sim->setReplyOverride(QByteArray("\x14\x01\x03\x07\r\n", 6));
    else if (misbehaviour == "long")
        sim->setReplyOverride(QByteArray(15, '\x01') + "\r\n");
    else if (misbehaviour == "refuse")
        sim->setReplyOverride(QByteArray("ER\r\n"));
    else if (misbehaviour == "refuseSet")
        sim->setRefusingSet(true);
    QStringList arguments{command, QStringLiteral("-p"), SimPortName};
    // set insists on at least one value and would otherwise stop with status 2 before sending
    // anything.
    if (command == "set")
        arguments << QStringLiteral("--channel") << QStringLiteral("21");
    if (command == "save")
        arguments << dir->filePath(QStringLiteral("profile.json"));
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    // Without --json a failure leaves stdout empty; jsonOnEveryFailure covers the other case.
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
    // Checked for each command, though it is the save row that could leave the file.
    QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("profile.json"))));
}

void tst_netmodctl::refusalQuotesReplySafely()
{
    // A reply that would clear the user's terminal is shown, not obeyed.
    sim->setReplyOverride(QByteArray("\x1b[2JNO\\\r\n"));
    const TRun r = run({QStringLiteral("default"), QStringLiteral("-p"), SimPortName});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 4);
    // The escape byte becomes \x1B and a backslash is doubled, so a reply holding the four
    // characters \x1B could not be confused with one holding the byte. The closing CR LF is not
    // part of the quoted reply.
    QVERIFY2(r.err.contains(R"(reply "\x1B[2JNO\\")"), qPrintable(r.err));
    QVERIFY(!r.err.contains('\x1b'));
}

void tst_netmodctl::identifyRefusesMalformedReplies_data()
{
    // Two kinds of rows: replies with control bytes at various places, and printable ones that
    // lack a part. Both must be refused as a whole rather than cut to what looks usable.
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QString>("shown");
    QTest::newRow("retitles the terminal")
        << QByteArray("NM\x1b]0;owned\x07_abcV1.2") << R"(NM\x1B]0;owned\x07_abcV1.2)";
    QTest::newRow("writes the clipboard")
        << QByteArray("NM433_abcV\x1b]52;c;aGk=\x07") << R"(NM433_abcV\x1B]52;c;aGk=\x07)";
    // A carriage return moves the cursor to the start of the line, so the text after it would
    // overwrite the message and could pass for a line of the program's own.
    QTest::newRow("forges a line")
        << QByteArray("NM433\r0100 ok FAKE_abcV1") << R"(NM433\x0D0100 ok FAKE_abcV1)";
    // The length is given because a NUL ends a C string: without the 12 the array would stop after
    // NM433_abc and test a different case.
    QTest::newRow("NUL") << QByteArray("NM433_abc\0V1", 12) << R"(NM433_abc\x00V1)";
    // 0x9B is the one-byte form of ESC [ and can start a terminal sequence without any escape byte
    // in the reply.
    QTest::newRow("C1 byte") << QByteArray("NM433_abc\x9bV1") << R"(NM433_abc\x9BV1)";
    // From here on the replies are printable, and each lacks one of the three parts needed: the
    // underscore, the version, the model.
    QTest::newRow("no underscore") << QByteArray("NM433abcV1.2") << "NM433abcV1.2";
    QTest::newRow("no version") << QByteArray("NM433_abc") << "NM433_abc";
    QTest::newRow("no model") << QByteArray("_abcV1.2") << "_abcV1.2";
}

void tst_netmodctl::identifyRefusesMalformedReplies()
{
    QFETCH(QByteArray, identity);
    QFETCH(QString, shown);
    sim->setIdentity(identity);
    const TRun r = run({QStringLiteral("identify"), QStringLiteral("-p"), SimPortName});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 4);
    // No model line either, although some of these replies begin with a plausible one.
    QVERIFY(r.out.isEmpty());
    // The quotes belong to the match, so the reply has to be shown from its first to its last
    // byte, with nothing trimmed.
    QVERIFY2(r.err.contains('"' + shown.toLatin1() + '"'), r.err.constData());
    QVERIFY2(!hasRawControlBytes(r.err), r.err.toPercentEncoding().constData());
}

// ---- Set ----

void tst_netmodctl::setChangesOnlyWhatIsNamed()
{
    const TParamBlock before = blockOf(SampleHex);
    sim->setParameters(before);
    // Values are taken as a person types them: "oDd" in any case, "a" as NODE ID 000A.
    const TRun r =
        run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName, QStringLiteral("--channel"),
             QStringLiteral("21"), QStringLiteral("--parity"), QStringLiteral("oDd"),
             QStringLiteral("--node-id"), QStringLiteral("a"), QStringLiteral("--json")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    // Built from the old block with three values changed. Whatever else differs in the module
    // afterwards fails the comparison.
    TParamBlock expected = before;
    expected.bytes[TParamBlock::Channel] = 21;
    // The code for Odd; None is 1 and Even is 3 in the blocks above.
    expected.bytes[TParamBlock::Parity] = 2;
    // The NODE ID is stored high byte first, so 000A is 00 then 0A. Both bytes are written even
    // though just the low one differs from 00FF.
    expected.bytes[TParamBlock::NodeId] = 0x00;
    expected.bytes[TParamBlock::NodeId + 1] = 0x0A;
    QCOMPARE(sim->parameters(), expected);
    // SET carries a complete block, so the program must READ first to learn the values it was not
    // told to change. The second READ verifies the result and supplies the output.
    QCOMPARE(sim->received(), bytesOf(CmdRead) + setFrame(expected) + bytesOf(CmdRead));
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value("channel"), QJsonValue(21));
    QCOMPARE(o.value("parity"), QJsonValue("Odd"));
    QCOMPARE(o.value("node_id"), QJsonValue("000A"));
    // In band 470 the frequency rises by 1 MHz per channel: channel 5 is 474.92 in SampleText, so
    // channel 21 is 474.92 + 16.
    QCOMPARE(o.value("frequency_mhz"), QJsonValue(490.92));
}

void tst_netmodctl::setRefusesBadValues_data()
{
    // The allowed column is the part of the message that tells the user what would have been
    // accepted; an error that only repeats the bad value fails.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("allowed");
    QTest::newRow("channel 41") << QStringList{"--channel", "41"} << "1 to 40";
    QTest::newRow("parity mark") << QStringList{"--parity", "mark"} << "None, Odd, Even";
    QTest::newRow("node id 12G4") << QStringList{"--node-id", "12G4"} << "hex, 1 to 4 digits";
    QTest::newRow("node id 5 digits") << QStringList{"--node-id", "12345"} << "hex, 1 to 4 digits";
    QTest::newRow("net id 9 digits")
        << QStringList{"--net-id", "123456789"} << "hex, 1 to 8 digits";
    QTest::newRow("band 434") << QStringList{"--band", "434"} << "433, 470, 868, 915";
    QTest::newRow("data rate 300") << QStringList{"--data-rate", "300"} << "1200, 2400";
    // Options are checked together before anything goes out, so the good channel must not be
    // written on its own.
    QTest::newRow("one good, one bad") << QStringList{"--channel", "3", "--power", "8"} << "0 to 7";
}

void tst_netmodctl::setRefusesBadValues()
{
    QFETCH(QStringList, options);
    QFETCH(QString, allowed);
    const TRun r = run(QStringList{"set", "-p", SimPortName} + options);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains(allowed.toUtf8()), r.err.constData());
    // Not even READ goes out: the values are judged before the module is touched.
    QVERIFY(sim->received().isEmpty());
    QCOMPARE(sim->parameters(), defaultParameters());
}

void tst_netmodctl::setProfileThenOptions()
{
    // "beef" has four of eight digits and is lower case; it stands for 0000BEEF.
    const QString profile =
        writeFile(QStringLiteral("p.json"), R"({"channel": 3, "power": 2, "net_id": "beef"})");
    const TRun r =
        run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName, QStringLiteral("--profile"),
             profile, QStringLiteral("--channel"), QStringLiteral("7")});
    QCOMPARE(r.exitCode, 0);
    // Values that neither the profile nor an option names keep what the module held, here the
    // factory block.
    TParamBlock expected = defaultParameters();
    expected.bytes[TParamBlock::Channel] = 7; // the option wins over the profile
    expected.bytes[TParamBlock::Power] = 2;
    // The NET ID is stored high byte first, so the short value fills the last two of its four
    // bytes and the first two stay zero.
    expected.bytes[TParamBlock::NetId + 2] = 0xBE;
    expected.bytes[TParamBlock::NetId + 3] = 0xEF;
    QCOMPARE(sim->parameters(), expected);
    QVERIFY(r.out.contains("\nchannel 07\n"));
}

void tst_netmodctl::setReadBackDiffers()
{
    // A module that answers OK but keeps another power level.
    connect(sim.get(), &TSimModule::frameHandled, this, [this](const QByteArray& frame) {
        // The SET frame carries the block after the command bytes, so it can be recognised by its
        // beginning alone. By now the simulator has taken the new block; changing it here leaves a
        // module that holds something else than was written.
        if (frame.startsWith(bytesOf(CmdSet))) {
            TParamBlock kept = sim->parameters();
            kept.bytes[TParamBlock::Power] = 1;
            sim->setParameters(kept);
        }
    });
    const TRun r = run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName,
                        QStringLiteral("--power"), QStringLiteral("5")});
    QVERIFY(r.finished);
    // 5 is for a module that accepted SET and then read back differently, unlike 4, where it
    // refused.
    QCOMPARE(r.exitCode, 5);
    QVERIFY2(r.err.contains("power"), r.err.constData());
    // The output comes from the read-back, not from the values the user asked for.
    QVERIFY(r.out.contains("\npower 1\n")); // what the module holds
}

void tst_netmodctl::setAfterSetOutcomes_data()
{
    // The rows pair what became of SET's reply with what the READ after it shows. When SET is not
    // refused, the read-back decides the outcome and the missing reply by itself does not.
    QTest::addColumn<QString>("setReply"); // ok, none, or ER
    QTest::addColumn<QString>("readBack"); // same, other, or none
    QTest::addColumn<QString>("result");   // empty for success
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("heldNodeId"); // node_id in the JSON; empty for none
    // With no read-back the program cannot tell whether the module took the ID, so the message has
    // to say that it may. Such an ID must not be treated as free.
    const QString mayHold = "written, not verified: the module may hold NODE ID 0400";
    QTest::newRow("OK, read back the same") << "ok"
                                            << "same"
                                            << "" << 0 << "Verified"
                                            << "0400";
    QTest::newRow("OK, no read-back") << "ok"
                                      << "none"
                                      << "unverified" << 6 << mayHold << "";
    QTest::newRow("OK, read back another") << "ok"
                                           << "other"
                                           << "mismatch" << 5 << "other values than written"
                                           << "0001";
    // The reply got lost but the block is there: a success, the same as if OK had arrived.
    QTest::newRow("no reply, read back the same") << "none"
                                                  << "same"
                                                  << "" << 0 << "Verified"
                                                  << "0400";
    // The one case that proves the write did not take: no OK, and a module that answers with
    // another NODE ID. The message names both IDs.
    QTest::newRow("no reply, read back another")
        << "none"
        << "other"
        << "lost" << 3 << "does not hold what was written (NODE ID 0001, not 0400)"
        << "0001";
    QTest::newRow("no reply, no read-back") << "none"
                                            << "none"
                                            << "unverified" << 6 << mayHold << "";
    // A refusal settles the matter, so no values are reported and node_id is absent from the JSON;
    // the readBack entry has no effect on this row.
    QTest::newRow("refused") << "ER"
                             << "same"
                             << "refused" << 4 << "refused SET"
                             << "";
}

// Once SET has gone out, only a module answering with another block shows that
// it does not hold the NODE ID.
void tst_netmodctl::setAfterSetOutcomes()
{
    QFETCH(QString, setReply);
    QFETCH(QString, readBack);
    QFETCH(QString, result);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, heldNodeId);
    sim->setRefusingSet(setReply == "ER");
    // Separates the READ before SET, which must be answered normally, from the READ after it,
    // which the row controls.
    bool setSeen = false;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        if (frame.startsWith(bytesOf(CmdSet))) {
            setSeen = true;
            // Silences the reply to this very SET. That works because frameHandled is raised
            // before the reply leaves the simulator.
            sim->setSilent(setReply == "none");
            // Turns 0400 into 0001, as if the module had kept an ID of its own.
            if (readBack == "other") {
                TParamBlock kept = sim->parameters();
                kept.bytes[TParamBlock::NodeId + 1] = 0x01;
                kept.bytes[TParamBlock::NodeId] = 0x00;
                sim->setParameters(kept);
            }
        } else if (setSeen) {
            // Reached for the read-back. It also ends the silence set above, without which "no
            // reply, read back the same" could not be told from a dead module.
            sim->setSilent(readBack == "none");
        }
    });
    const TRun r =
        run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName, QStringLiteral("--node-id"),
             QStringLiteral("400"), QStringLiteral("--json")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    // Without this a run that failed before SET could pass for one of the outcomes being tested.
    QVERIFY(setSeen);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(r.out, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // A success carries no result member, and a missing member reads as an empty string, so one
    // comparison serves both cases.
    QCOMPARE(o.value("result").toString(), result);
    if (!result.isEmpty())
        QVERIFY2(r.err.contains(o.value("error").toString().toUtf8()), r.out.constData());
    // The held ID comes from the read-back; the rows without a usable one expect the member to be
    // missing.
    QCOMPARE(o.value("node_id").toString(), heldNodeId);
    // differs lists the names of the fields that read back otherwise. The refused row is set apart
    // by its reply, the rest by their read-back.
    if (readBack == "other" && setReply != "ER")
        QCOMPARE(o.value("differs"), QJsonValue(QJsonArray{"node_id"}));
    else
        QVERIFY(!o.contains("differs"));
}

void tst_netmodctl::setInterruptedAfterSet_data()
{
    // The exit codes are 128 plus the signal's number: SIGHUP 1, SIGINT 2, SIGTERM 15.
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("json");
    QTest::newRow("Ctrl+C") << SIGINT << 130 << "Ctrl+C" << false;
    QTest::newRow("SIGTERM, JSON") << SIGTERM << 143 << "SIGTERM" << true;
    QTest::newRow("SIGHUP") << SIGHUP << 129 << "SIGHUP" << false;
}

// The module changed: the signal ends the command only after the read-back
// says what the module now holds.
void tst_netmodctl::setInterruptedAfterSet()
{
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    QFETCH(bool, json);
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // Sent while the simulator is handling SET: too late to prevent the change and too early
        // for the program to have verified it.
        if (running && frame.startsWith(bytesOf(CmdSet)))
            ::kill(pid_t(running->processId()), signal);
    });
    QStringList arguments{QStringLiteral("set"), QStringLiteral("-p"), SimPortName,
                          QStringLiteral("--power"), QStringLiteral("3")};
    if (json)
        arguments << QStringLiteral("--json");
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    TParamBlock written = defaultParameters();
    written.bytes[TParamBlock::Power] = 3;
    // The second READ is what matters here: a program that quit on the signal at once would leave
    // the sequence after SET.
    QCOMPARE(sim->received(), bytesOf(CmdRead) + setFrame(written) + bytesOf(CmdRead));
    QVERIFY2(r.err.contains("stopped by " + reason.toUtf8() + " after SET; the module changed"),
             r.err.constData());
    // JSON has to carry both facts in one object: that the command was stopped, and what the
    // module now holds.
    if (json) {
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("result"), QJsonValue("interrupted"));
        QCOMPARE(o.value("power"), QJsonValue(3));
    } else {
        QVERIFY2(r.out.contains("\npower 3\n"), r.out.constData());
    }
}

void tst_netmodctl::setChecksModel_data()
{
    // The simulated module calls itself NM433 unless told otherwise, so NM868 stands for a profile
    // made for another type.
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<bool>("anyModel");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("asked"); // IDENTIFY sent first
    QTest::addColumn<bool>("written");
    QTest::newRow("the module's model")
        << QByteArray(R"({"model": "NM433", "power": 3})") << false << 0 << true << true;
    QTest::newRow("another model")
        << QByteArray(R"({"model": "NM868", "power": 3})") << false << 4 << true << false;
    // With --any-model the answer would not matter, so the module is not asked at all.
    QTest::newRow("another model, --any-model")
        << QByteArray(R"({"model": "NM868", "power": 3})") << true << 0 << false << true;
    // A profile that names no model has nothing to compare, so this costs no extra exchange
    // either.
    QTest::newRow("no model") << QByteArray(R"({"power": 3})") << false << 0 << false << true;
}

void tst_netmodctl::setChecksModel()
{
    QFETCH(QByteArray, profile);
    QFETCH(bool, anyModel);
    QFETCH(int, exitCode);
    QFETCH(bool, asked);
    QFETCH(bool, written);
    QStringList arguments{QStringLiteral("set"),
                          QStringLiteral("-p"),
                          SimPortName,
                          QStringLiteral("--json"),
                          QStringLiteral("--profile"),
                          writeFile(QStringLiteral("p.json"), profile)};
    if (anyModel)
        arguments << QStringLiteral("--any-model");
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    // IDENTIFY has to come first when it is needed, before the READ that prepares SET.
    QCOMPARE(sim->received().startsWith(bytesOf(CmdIdentify)), asked);
    QCOMPARE(sim->received().contains(bytesOf(CmdSet)), written);
    // 7 is the power of the factory block, so a refused profile must leave it untouched.
    QCOMPARE(sim->parameters().bytes[TParamBlock::Power], written ? 3 : 7);
    // The JSON names the model that is there; the message for people names both, so the user can
    // see which profile went to which module.
    if (exitCode == 4) {
        const QJsonObject o = QJsonDocument::fromJson(r.out).object();
        QCOMPARE(o.value("result"), QJsonValue("wrong-model"));
        QCOMPARE(o.value("model"), QJsonValue("NM433"));
        QVERIFY2(r.err.contains("NM868") && r.err.contains("NM433"), r.err.constData());
    }
}

void tst_netmodctl::ctrlCStopsCommand_data()
{
    // Both rows send the signal at the first READ, before anything has been written. They differ
    // in whether the module then answers.
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("silent");
    QTest::newRow("read, no answer yet") << "read" << true;
    // The answer arrives, so the program could go on to SET; it must stop instead.
    QTest::newRow("set, before SET") << "set" << false;
}

void tst_netmodctl::ctrlCStopsCommand()
{
    QFETCH(QString, command);
    QFETCH(bool, silent);
    sim->setSilent(silent);
    connect(sim.get(), &TSimModule::frameHandled, this, [this](const QByteArray& frame) {
        // READ is a bare command without a block, so the frame can be compared as a whole.
        if (running && frame == bytesOf(CmdRead))
            ::kill(pid_t(running->processId()), SIGINT);
    });
    QStringList arguments{command, QStringLiteral("-p"), SimPortName};
    if (command == "set")
        arguments << QStringLiteral("--power") << QStringLiteral("1");
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 130);
    QVERIFY2(r.err.contains("stopped by Ctrl+C"), r.err.constData());
    QCOMPARE(sim->received(), bytesOf(CmdRead)); // the exchange finished, nothing after it
    QCOMPARE(sim->parameters(), defaultParameters());
}

// ---- Default, save and profiles ----

void tst_netmodctl::defaultRestores()
{
    // Starts from a block that differs from the factory one, so a DEFAULT without effect would
    // show.
    sim->setParameters(blockOf(SampleHex));
    const TRun r = run({QStringLiteral("default"), QStringLiteral("-p"), SimPortName});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray(DefaultText));
    // The printed values come from a READ after DEFAULT, not from a table of defaults in the
    // program.
    QCOMPARE(sim->received(), bytesOf(CmdDefault) + bytesOf(CmdRead));
    QCOMPARE(sim->parameters(), defaultParameters());
}

void tst_netmodctl::saveThenSetReproducesModule()
{
    const TParamBlock original = blockOf(SampleHex);
    sim->setParameters(original);
    const QString path = dir->filePath(QStringLiteral("module.json"));
    const TRun save = run({QStringLiteral("save"), QStringLiteral("-p"), SimPortName, path});
    QCOMPARE(save.exitCode, 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    // keys() returns the names sorted. frequency_mhz and raw are left out of a profile: they only
    // restate the other values, and set would have two sources for one setting.
    QCOMPARE(saved.keys(),
             (QStringList{"band", "baud_rate", "channel", "data_bits", "data_rate", "model",
                          "net_id", "node_id", "parity", "power", "stop_bits"}));
    // The model is no part of the block, so save has to ask for it with IDENTIFY. It is what lets
    // set refuse the profile on another type.
    QCOMPARE(saved.value("model"), QJsonValue("NM433"));
    QCOMPARE(saved.value("parity"), QJsonValue("Even"));
    QCOMPARE(saved.value("baud_rate"), QJsonValue(14400));

    // Puts other values into the module, so the comparison at the end can only hold if set brought
    // the old ones back.
    sim->setParameters(defaultParameters());
    const TRun set = run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName,
                          QStringLiteral("--profile"), path});
    QCOMPARE(set.exitCode, 0);
    // The IDs are saved too, so all 14 bytes return. Applying the same profile to a second module
    // would therefore give it the same NODE ID.
    QCOMPARE(sim->parameters(), original);
}

void tst_netmodctl::profileErrorsSendNothing_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("named");
    QTest::addColumn<int>("exitCode");
    // The comma after 5 is legal until the brace on the third line follows, so that is the line to
    // report.
    QTest::newRow("set, not JSON") << "set" << QByteArray("{\n\"channel\": 5,\n}") << "line 3" << 2;
    // A misspelt key is an error and is not skipped; otherwise the user would believe that the
    // channel had been set.
    QTest::newRow("set, unknown key") << "set" << QByteArray(R"({"chanel": 5})") << "chanel" << 2;
    QTest::newRow("set, bad value")
        << "set" << QByteArray(R"({"parity": "mark"})") << "parity" << 2;
    QTest::newRow("line, bad value") << "line" << QByteArray(R"({"band": 900})") << "band" << 2;
    QTest::newRow("line, not JSON") << "line" << QByteArray("channel=5") << "line 1" << 2;
    // A file that cannot be opened is 1, as everywhere; only wrong content is 2.
    QTest::newRow("set, missing file") << "set" << QByteArray() << "nowhere.json" << 1;
    QTest::newRow("line, missing file") << "line" << QByteArray() << "nowhere.json" << 1;
}

void tst_netmodctl::profileErrorsSendNothing()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, document);
    QFETCH(QString, named);
    QFETCH(int, exitCode);
    // An empty document means that no file is written, which leaves nowhere.json missing.
    const QString path = document.isEmpty() ? dir->filePath(QStringLiteral("nowhere.json"))
                                            : writeFile(QStringLiteral("p.json"), document);
    QStringList arguments{command, QStringLiteral("-p"), SimPortName, QStringLiteral("--profile"),
                          path};
    // line needs a first NODE ID as well. Without it the command would fail for that reason and
    // not for the profile.
    if (command == "line")
        arguments << QStringLiteral("--first-node-id") << QStringLiteral("1");
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(named.toUtf8()), r.err.constData());
    QVERIFY(sim->received().isEmpty());
}

void tst_netmodctl::saveToUnwritablePlace()
{
    // The parent directories are missing, so the file cannot be created. The message must name the
    // path the user gave.
    const QString path = dir->filePath(QStringLiteral("no/such/dir/p.json"));
    const TRun r = run({QStringLiteral("save"), QStringLiteral("-p"), SimPortName, path});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(path.toUtf8()), r.err.constData());
}

void tst_netmodctl::profileFilesRefused_data()
{
    // Either a word for something the body creates, or, for /dev/zero, the path itself.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    // Opening a FIFO for reading normally blocks until somebody opens it for writing. The refusal
    // must therefore not depend on such an open returning, or the program would hang.
    QTest::newRow("FIFO without a writer") << "fifo" << 1 << "not a regular file";
    // Reading this to its end would not finish, so the type of the file has to be checked before
    // its content.
    QTest::newRow("endless device") << "/dev/zero" << 1 << "not a regular file";
    QTest::newRow("directory") << "directory" << 1 << "not a regular file";
    QTest::newRow("one byte over 1 MiB") << "over" << 2 << "larger than 1048576 bytes";
    QTest::newRow("exactly 1 MiB") << "exact" << 0 << "Verified";
}

void tst_netmodctl::profileFilesRefused()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    // Holds as it stands for /dev/zero; the other kinds replace it below.
    QString path = kind;
    if (kind == "fifo") {
        path = dir->filePath(QStringLiteral("fifo.json"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "directory") {
        path = dir->path();
    } else if (kind == "over" || kind == "exact") {
        // The power value, padded with spaces to the size the row names.
        QByteArray document = R"({"power": 3})";
        // The document is 12 bytes long, so 1048564 spaces after its opening brace make exactly
        // 1048576, and the bool adds one more for "over", 1048577. JSON allows spaces there, so
        // the size is the one thing that can be objected to.
        document.insert(1, QByteArray(1024 * 1024 - document.size() + (kind == "over"), ' '));
        path = writeFile(QStringLiteral("big.json"), document);
    }
    const TRun r = run({QStringLiteral("set"), QStringLiteral("-p"), SimPortName,
                        QStringLiteral("--profile"), path});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    // The accepted profile must reach the module; the refused ones must not cause a single frame.
    QCOMPARE(sim->received().isEmpty(), exitCode != 0);
}

void tst_netmodctl::saveRefusesSpecialTargets_data()
{
    QTest::addColumn<bool>("fifo"); // else a directory
    QTest::newRow("FIFO") << true;
    QTest::newRow("directory") << false;
}

void tst_netmodctl::saveRefusesSpecialTargets()
{
    QFETCH(bool, fifo);
    const QString path = dir->filePath(QStringLiteral("target"));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkdir(path));
    const TRun r = run({QStringLiteral("save"), QStringLiteral("-p"), SimPortName, path});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("not a regular file"), r.err.constData());
    // The target is checked before the module is asked, so the user learns of a bad path without
    // an exchange on the line.
    QVERIFY(sim->received().isEmpty());
    struct stat info
    {
    };
    // lstat() looks at the name itself and would not follow a link, so it shows whether save has
    // replaced the target with something else.
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(fifo ? S_ISFIFO(info.st_mode) : S_ISDIR(info.st_mode));
}

void tst_netmodctl::saveFailureLeavesOldFile_data()
{
    QTest::addColumn<QByteArray>("old"); // empty: no file before
    QTest::newRow("over an existing profile") << QByteArray(R"({"power": 1})");
    QTest::newRow("a new file") << QByteArray();
}

// A full disk, as a file size limit: the write fails with the system's reason
// instead of leaving an empty or cut profile.
void tst_netmodctl::saveFailureLeavesOldFile()
{
    QFETCH(QByteArray, old);
    // An empty old value leaves the path unused, so the same body covers creating a file and
    // replacing one.
    const QString path = old.isEmpty() ? dir->filePath(QStringLiteral("module.json"))
                                       : writeFile(QStringLiteral("module.json"), old);
    // The limit is for the program under test, not for this process, which has its own files to
    // write.
    childSetup = [] {
        // By default the kernel kills a process that exceeds its file size limit. With the signal
        // ignored, which also survives the start of a new program, the write fails with EFBIG and
        // the program can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit, in bytes. The eleven keys of a profile with their quotes and colons
        // already take 109 bytes, so the whole document cannot fit.
        const rlimit limit{100, 100};
        setrlimit(RLIMIT_FSIZE, &limit);
    };
    const TRun r = run({QStringLiteral("save"), QStringLiteral("-p"), SimPortName, path});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(std::strerror(EFBIG)), r.err.constData());
    QVERIFY2(!r.err.contains("Profile saved"), r.err.constData());
    // Both questions were asked and answered: the failure lies in writing the file and nowhere
    // earlier.
    QCOMPARE(sim->received(), bytesOf(CmdIdentify) + bytesOf(CmdRead));
    // Hidden files are listed as well, so a temporary file left beside the target would be found.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden),
             old.isEmpty() ? QStringList{} : QStringList{QStringLiteral("module.json")});
    if (!old.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Byte for byte the old profile: it must not have been opened for writing in place and cut
        // short.
        QCOMPARE(file.readAll(), old);
    }
}

// ---- Ports ----

void tst_netmodctl::portSpecs_data()
{
    // The device and the symlink are placeholders, because their paths are known only once the
    // simulator is running.
    QTest::addColumn<QString>("spec"); // empty: no --port
    QTest::addColumn<QString>("environmentPort");
    QTest::newRow("COM name") << "COM9"
                              << "";
    QTest::newRow("lower case") << "com9"
                                << "";
    QTest::newRow("number") << "9"
                            << "";
    QTest::newRow("device path") << "<device>"
                                 << "";
    QTest::newRow("symlink") << "<symlink>"
                             << "";
    // The environment variable takes the place of a missing --port.
    QTest::newRow("from NETMODCTL_PORT") << ""
                                         << "COM9";
    // COM3 leads nowhere here, so the command can succeed only if the option wins.
    QTest::newRow("option beats NETMODCTL_PORT") << "<device>"
                                                 << "COM3";
}

void tst_netmodctl::portSpecs()
{
    QFETCH(QString, spec);
    QFETCH(QString, environmentPort);
    const QString symlink = dir->filePath(QStringLiteral("ttyStable"));
    // A second name for the simulator's device, such as udev would give a port.
    QVERIFY(sim->setStablePath(symlink));
    spec.replace(QStringLiteral("<device>"), sim->devicePath());
    spec.replace(QStringLiteral("<symlink>"), symlink);
    if (!environmentPort.isEmpty())
        extraEnvironment.insert(QStringLiteral("NETMODCTL_PORT"), environmentPort);
    QStringList arguments{QStringLiteral("identify")};
    // An empty spec has to leave the option out altogether; passing an empty --port would test
    // something else.
    if (!spec.isEmpty())
        arguments << QStringLiteral("--port") << spec;
    const TRun r = run(arguments);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray("model NM433\nversion V1.2\n"));
}

void tst_netmodctl::portMissing()
{
    const QString missing = dir->filePath(QStringLiteral("ttyGone"));
    const TRun r = run({QStringLiteral("read"), QStringLiteral("-p"), missing});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    // The message repeats the path as typed, followed by the reason.
    QVERIFY2(r.err.contains(missing.toUtf8() + ": no such device"), r.err.constData());
    QVERIFY(r.out.isEmpty());
}

void tst_netmodctl::portInUse()
{
    // Keeps the port open until the test returns, so the program started below meets a port that
    // is taken. Opened through the program's own serial class, so both sides use the same way of
    // claiming it.
    TKVComm holder;
    QVERIFY(holder.OpenDevice(sim->devicePath()));
    const TRun r = run({QStringLiteral("read"), QStringLiteral("-p"), sim->devicePath()});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(sim->devicePath().toUtf8() + ": in use"), r.err.constData());
    // A busy port must be left alone: a frame sent into another program's exchange could disturb
    // it.
    QVERIFY(sim->received().isEmpty());
}

void tst_netmodctl::traceLines()
{
    // A second back, which gives the lower bound for the trace's zero time some slack; the upper
    // bound is the moment of the check below.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    const TRun r =
        run({QStringLiteral("read"), QStringLiteral("-p"), SimPortName, QStringLiteral("--trace")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QByteArray(DefaultText)); // the trace stays off stdout
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    // The zero line, one frame out and one in: the default trace of a single exchange has nothing
    // else.
    QCOMPARE(lines.size(), 3);
    // The first line ties the millisecond counts to the wall clock of a log.
    const QRegularExpression zero(
        QStringLiteral(R"(^0 = (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d\d:\d\d|Z))$)"));
    const QRegularExpressionMatch z = zero.match(QString::fromLatin1(lines[0]));
    QVERIFY2(z.hasMatch(), lines[0].constData());
    // The captured text includes the zone, so the comparison is between instants and does not
    // depend on how the program prints its local time.
    const QDateTime zeroTime = QDateTime::fromString(z.captured(1), Qt::ISODateWithMs);
    QVERIFY2(zeroTime >= before && zeroTime <= QDateTime::currentDateTime(), lines[0].constData());
    // The name is followed by the bytes as sent, in hex.
    const QRegularExpression written(QStringLiteral(R"(^\d+ > READ AA FA 01$)"));
    // Fourteen bytes of block and the closing 0D 0A; the line end is shown in the trace although
    // it is no part of the values.
    const QRegularExpression received(
        QStringLiteral(R"(^(\d+) < 14 01 03 07 03 02 01 01 00 00 00 00 00 00 0D 0A$)"));
    QVERIFY2(written.match(QString::fromLatin1(lines[1])).hasMatch(), lines[1].constData());
    const QRegularExpressionMatch m = received.match(QString::fromLatin1(lines[2]));
    QVERIFY2(m.hasMatch(), lines[2].constData());
    // The reply is delivered after the line's quiet time.
    QVERIFY(m.captured(1).toInt() >= lines[1].split(' ').first().toInt() + 100);
}

void tst_netmodctl::traceNamesEachCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("identify") << QStringList{"identify"} << QStringList{"IDENTIFY"};
    // Three frames for one change: READ for the values to keep, SET, and READ to verify.
    QTest::newRow("set") << QStringList{"set", "--power", "2"}
                         << QStringList{"READ", "SET", "READ"};
    QTest::newRow("default") << QStringList{"default"} << QStringList{"DEFAULT", "READ"};
}

void tst_netmodctl::traceNamesEachCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, names);
    // The options are added after the command's own, which globalOptionsAnywhere shows to be
    // allowed.
    const TRun r =
        run(arguments + QStringList{QStringLiteral("-p"), SimPortName, QStringLiteral("--trace")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(tracedNames(r.err), names);
}

// ---- Production line ----

void tst_netmodctl::lineConfiguresModules_data()
{
    // The two ways in which line can notice that a module has been taken away: it stops answering,
    // or its device disappears with it.
    QTest::addColumn<bool>("vanish");
    QTest::newRow("module goes silent") << false;
    QTest::newRow("device vanishes and comes back") << true;
}

void tst_netmodctl::lineConfiguresModules()
{
    QFETCH(bool, vanish);
    if (vanish) {
        simDevice = dir->filePath(QStringLiteral("ttyModule"));
        // The program is given this name and not the device's own, so the port can be found again
        // under the same path once it is back.
        QVERIFY(sim->setStablePath(simDevice));
    }
    sim->setLineCycle(150, 300, vanish ? TSimModule::TUnplug::Vanish : TSimModule::TUnplug::Silent);
    // The second module refuses SET; its NODE ID goes to the third.
    connect(sim.get(), &TSimModule::pluggedIn, this, [this](int index) {
        // Nothing here ends the refusal: the test counts on the third module starting without it.
        if (index == 2)
            sim->setRefusingSet(true);
    });
    // Records which module got each SET. A module configured twice, or a swap that went unnoticed,
    // would show as a repeated or missing number.
    QList<int> modulePerSet;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        if (frame.startsWith(bytesOf(CmdSet)))
            modulePerSet << sim->modulesPlugged();
    });
    const QString profile =
        writeFile(QStringLiteral("p.json"), R"({"channel": 3, "net_id": "C0FFEE"})");
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    // The first ID is typed in lower case, and a count of 3 means three good modules. With one
    // refusal on the way the run takes four.
    const TRun r =
        run(lineArguments(vanish ? simDevice : SimPortName, profile, QStringLiteral("00fe")) +
            QStringList{QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--log"),
                        log, QStringLiteral("--station"), QStringLiteral("bench-2"),
                        QStringLiteral("--operator"), QStringLiteral("Ann Lee")});
    QVERIFY2(r.finished, r.err.constData());
    QCOMPARE(r.exitCode, 0);
    // One SET per module, each module after the last had gone.
    QCOMPARE(modulePerSet, (QList<int>{1, 2, 3, 4}));

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 6); // header, four rows, the empty piece after the last newline
    QCOMPARE(lines[0],
             QByteArray("time,port,model,version,net_id,node_id,result,raw,station,operator"));
    const struct
    {
        // 00FF appears twice because a refused SET leaves the ID free for the next module, so the
        // three good ones are 00FE, 00FF and 0100 without a gap.
        const char* nodeId;
        const char* result;
    } expected[] = {{"00FE", "ok"}, {"00FF", "refused"}, {"00FF", "ok"}, {"0100", "ok"}};
    const QRegularExpression time(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));
    for (int i = 0; i < 4; ++i) {
        // Row 0 is the header. Splitting at commas is enough since none of the values used here
        // contains one.
        const QList<QByteArray> f = lines[i + 1].split(',');
        QCOMPARE(f.size(), 10);
        QCOMPARE(f[8], QByteArray("bench-2"));
        QCOMPARE(f[9], QByteArray("Ann Lee"));
        QVERIFY2(time.match(QString::fromLatin1(f[0])).hasMatch(), f[0].constData());
        // The log names the device, even where the program was given the COM name.
        QCOMPARE(f[1], simDevice.toUtf8());
        QCOMPARE(f[2], QByteArray("NM433"));
        QCOMPARE(f[3], QByteArray("V1.2"));
        QCOMPARE(f[4], QByteArray("00C0FFEE"));
        QCOMPARE(f[5], QByteArray(expected[i].nodeId));
        QCOMPARE(f[6], QByteArray(expected[i].result));
        // Eight setting bytes, then the IDs: the first literal ends with the leading 0 of 00C0FFEE
        // and the second goes on from there, which with the NODE ID makes 28 digits. A refused
        // module has no read-back, so its raw field stays empty.
        if (f[6] == "ok")
            QCOMPARE(f[7], QByteArray("03010307030201010") + "0C0FFEE" + f[5]);
        else
            QCOMPARE(f[7], QByteArray());
    }
    // The next ID is the first one plus the good modules, 00FE + 3 = 0101; the failed module did
    // not use one up.
    QVERIFY2(r.out.endsWith("good 3\nfailed 1\nnext_node_id 0101\n"), r.out.constData());
    QVERIFY(r.out.startsWith("00FE ok NM433 V1.2\n00FF refused NM433 V1.2\n"));
    QVERIFY(r.err.contains("Unplug it and try again"));
}

void tst_netmodctl::lineStopsAfterFFFF()
{
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    // An existing log keeps its rows and gets no second header.
    const QByteArray earlier = "time,port,model,version,net_id,node_id,result,raw\n"
                               "2026-01-01T00:00:00+00:00,x,m,v,00000000,FFFE,ok,\n";
    // The old log has eight columns, without station and operator, and must still be accepted.
    const QString log = writeFile(QStringLiteral("line.csv"), earlier);
    // No --count here: the run must end by itself because no NODE ID is left after FFFF.
    const TRun r = run(lineArguments(SimPortName, profile, QStringLiteral("FFFF")) +
                       QStringList{QStringLiteral("--log"), log, QStringLiteral("--json")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.err.contains("FFFF"), r.err.constData());
    QCOMPARE(sim->parameters().bytes[TParamBlock::NodeId], 0xFF);
    QCOMPARE(sim->parameters().bytes[TParamBlock::NodeId + 1], 0xFF);
    // Nothing after the read-back: it never waited for the module to go, nor for another.
    TParamBlock written = defaultParameters();
    // FFFF fills both bytes, so their order does not matter in this one case.
    written.bytes[TParamBlock::NodeId] = written.bytes[TParamBlock::NodeId + 1] = 0xFF;
    QCOMPARE(sim->received(),
             bytesOf(CmdIdentify) + bytesOf(CmdRead) + setFrame(written) + bytesOf(CmdRead));
    // One object per module, then the summary.
    const QList<QByteArray> objects = r.out.trimmed().split('\n');
    // JSON output is one object per line and not an array, so a reader can take each module as it
    // is finished.
    QCOMPARE(objects.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(objects[0]).object().value("node_id"), QJsonValue("FFFF"));
    const QJsonObject summary = QJsonDocument::fromJson(objects[1]).object();
    QCOMPARE(summary.value("good"), QJsonValue(1));
    QCOMPARE(summary.value("failed"), QJsonValue(0));
    // There is no ID after FFFF. null says so, where a wrapped 0000 would invite a second round of
    // the same IDs.
    QVERIFY(summary.value("next_node_id").isNull());

    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    // The new row is appended; the earlier bytes stay in front unchanged.
    QVERIFY(all.startsWith(earlier));
    QCOMPARE(all.count("time,port"), 1);
    QVERIFY(all.mid(earlier.size()).contains(",FFFF,ok,140103070302010100000000FFFF"));
}

void tst_netmodctl::lineCtrlCWhileWaiting()
{
    // A module that does not answer is not a failed one to line: it goes on asking, as if nothing
    // were plugged in yet.
    sim->setSilent(true);
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"power": 3})");
    // The callback may run again with the same stderr text, so this keeps the timer from being
    // started more than once.
    bool sent = false;
    const TRun r = run(lineArguments(SimPortName, profile, QStringLiteral("20")),
                       [&sent](QProcess& process, const QByteArray& err) {
                           if (!sent && err.contains("Waiting")) {
                               sent = true;
                               // Let it ask a few times first.
                               QTimer::singleShot(1200, &process, [&process] {
                                   ::kill(pid_t(process.processId()), SIGINT);
                               });
                           }
                       });
    QVERIFY(sent);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 130);
    // Nothing was configured, so the first ID is still the next one. It is hex: "20" comes back as
    // 0020.
    QVERIFY2(r.out.endsWith("good 0\nfailed 0\nnext_node_id 0020\n"), r.out.constData());
    // Two in a row show that it was polling when the signal came, and not still waiting for the
    // first reply.
    QVERIFY(sim->received().startsWith(bytesOf(CmdIdentify) + bytesOf(CmdIdentify)));
    QVERIFY(!sim->received().contains(bytesOf(CmdSet)));
}

void tst_netmodctl::lineCtrlCWhileConfiguring_data()
{
    QTest::addColumn<bool>("afterSet");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Ctrl+C before SET: nothing written") << false << SIGINT << 130;
    QTest::newRow("Ctrl+C after SET: read back and logged") << true << SIGINT << 130;
    QTest::newRow("SIGTERM before SET") << false << SIGTERM << 143;
    QTest::newRow("SIGTERM after SET") << true << SIGTERM << 143;
    QTest::newRow("SIGHUP after SET") << true << SIGHUP << 129;
    // The minus sign is a mark for the body to send the signal twice; the second one must not cut
    // the read-back short.
    QTest::newRow("Ctrl+C twice after SET") << true << -SIGINT << 130;
}

void tst_netmodctl::lineCtrlCWhileConfiguring()
{
    QFETCH(bool, afterSet);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"power": 3})");
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    // The signal arrives while the module is answering the frame; a negative
    // one is sent twice, as an impatient operator does.
    const QByteArray trigger = afterSet ? bytesOf(CmdSet) : bytesOf(CmdRead);
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // The beginning is compared because SET is followed by the block; READ matches in the same
        // way.
        if (running && frame.startsWith(trigger)) {
            ::kill(pid_t(running->processId()), std::abs(signal));
            if (signal < 0)
                ::kill(pid_t(running->processId()), std::abs(signal));
        }
    });
    const TRun r = run(lineArguments(SimPortName, profile, QStringLiteral("5")) +
                       QStringList{QStringLiteral("--log"), log});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, exitCode);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rows = file.readAll();
    // SET draws the line: once it is out the module has to be finished and logged, before it the
    // module can simply be dropped.
    if (afterSet) {
        TParamBlock written = defaultParameters();
        written.bytes[TParamBlock::Power] = 3;
        // Only the low byte, since the factory block has a zero high byte.
        written.bytes[TParamBlock::NodeId + 1] = 5;
        QCOMPARE(sim->received(),
                 bytesOf(CmdIdentify) + bytesOf(CmdRead) + setFrame(written) + bytesOf(CmdRead));
        QVERIFY(rows.contains(",0005,ok,"));
        // 0005 is in the module now, so it is spent although the run was stopped.
        QVERIFY2(r.out.endsWith("good 1\nfailed 0\nnext_node_id 0006\n"), r.out.constData());
    } else {
        // The READ under way is completed, and no SET follows it.
        QCOMPARE(sim->received(), bytesOf(CmdIdentify) + bytesOf(CmdRead));
        // The header is written when the run starts, so an interrupted run leaves a valid log
        // without rows.
        QCOMPARE(rows, QByteArray("time,port,model,version,net_id,node_id,result,raw,station,"
                                  "operator\n"));
        QVERIFY2(r.out.endsWith("good 0\nfailed 0\nnext_node_id 0005\n"), r.out.constData());
        QCOMPARE(sim->parameters(), defaultParameters());
    }
}

// The module read back holds the NODE ID written, so no other module may get it.
void tst_netmodctl::lineMismatchSpendsNodeId()
{
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    // The first module answers OK but keeps its old channel.
    connect(sim.get(), &TSimModule::frameHandled, this, [this](const QByteArray& frame) {
        // Limited to the first module; the second must be able to hold what it is given.
        if (sim->modulesPlugged() == 1 && frame.startsWith(bytesOf(CmdSet))) {
            TParamBlock kept = sim->parameters();
            // 20 is the channel of the factory block, 0x14 in the row checked below. The new NODE
            // ID stays in place, and that is what makes it spent.
            kept.bytes[TParamBlock::Channel] = 20;
            sim->setParameters(kept);
        }
    });
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"channel": 9})");
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    // A count of 1 still takes two modules, because a mismatch is not counted as good.
    const TRun r = run(
        lineArguments(SimPortName, profile, QStringLiteral("0A")) +
        QStringList{QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--log"), log});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().trimmed().split('\n');
    // The header, the mismatch and the good module, which got 000B and not 000A again.
    QCOMPARE(rows.size(), 3);
    // The mismatch row carries what the module really holds.
    QVERIFY2(rows[1].contains(",000A,mismatch,140103070302010100000000000A,"), rows[1].constData());
    QVERIFY2(rows[2].contains(",000B,ok,090103070302010100000000000B,"), rows[2].constData());
}

void tst_netmodctl::lineOneMissedReplyIsNoUnplug()
{
    // The first module misses one Identify after its read-back and is then
    // swapped by hand; only the swap may bring the next NODE ID.
    bool setSeen = false;
    // Lets one reply go missing and no more.
    bool missed = false;
    QList<int> modulePerSet;
    connect(sim.get(), &TSimModule::frameHandled, this, [&](const QByteArray& frame) {
        // Undoes the silence of the frame before, so the module answers the next question again.
        sim->setSilent(false);
        if (frame.startsWith(bytesOf(CmdSet))) {
            setSeen = true;
            modulePerSet << sim->modulesPlugged();
        } else if (setSeen && !missed && frame == bytesOf(CmdIdentify)) {
            missed = true;
            sim->setSilent(true); // this one reply only
            QTimer::singleShot(1500, sim.get(), [&] {
                sim->unplug(TSimModule::TUnplug::Silent);
                QTimer::singleShot(300, sim.get(), &TSimModule::plugInFreshOnceAsked);
            });
        }
    });
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"channel": 9})");
    const TRun r = run(
        lineArguments(SimPortName, profile, QStringLiteral("0A")) +
        QStringList{QStringLiteral("--count"), QStringLiteral("2"), QStringLiteral("--log"), log});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(missed);
    // One SET for each module. Had the lost reply been taken for an unplug, module 1 would have
    // been configured a second time under the next ID and the list would begin 1, 1.
    QCOMPARE(modulePerSet, (QList<int>{1, 2}));
}

void tst_netmodctl::lineStartsOnlyOnUsablePort()
{
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    TKVComm holder;
    QVERIFY(holder.OpenDevice(sim->devicePath()));
    // A port that is taken ends the run at the start; line does not wait for it as it waits for a
    // module.
    const TRun r = run(lineArguments(sim->devicePath(), profile, QStringLiteral("1")));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("in use"), r.err.constData());
    QVERIFY(sim->received().isEmpty());
}

void tst_netmodctl::lineStopsWhenLogFails_data()
{
    // The two places where the log can fail: when the run opens it, and after a module has already
    // been configured.
    QTest::addColumn<bool>("fullFromStart");
    QTest::newRow("no room for the header") << true;
    QTest::newRow("no room for the first row") << false;
}

// A module the log does not show is a module whose NODE ID nobody can trace.
void tst_netmodctl::lineStopsWhenLogFails()
{
    QFETCH(bool, fullFromStart);
    sim->setLineCycle(150, 300, TSimModule::TUnplug::Silent);
    const QString profile = writeFile(QStringLiteral("p.json"), "{}");
    // A Linux device that can be opened but fails each write with "no space left", so not even the
    // header gets through.
    QString log = QStringLiteral("/dev/full");
    // An earlier row, long enough that the limit below leaves room for the
    // port's lock file but not for another row.
    const QByteArray earlier =
        "time,port,model,version,net_id,node_id,result,raw\n" + QByteArray(4000, 'x') + '\n';
    if (!fullFromStart) {
        log = writeFile(QStringLiteral("line.csv"), earlier);
        // The row's write fails with EFBIG instead of killing the program.
        childSetup = [] {
            std::signal(SIGXFSZ, SIG_IGN);
            // The earlier text is 50 + 4000 + 1 = 4051 bytes, which leaves 9. A row begins with a
            // time stamp of 25 characters, so it cannot fit.
            const rlimit limit{4060, 4060};
            setrlimit(RLIMIT_FSIZE, &limit);
        };
    }
    // The size limit is meant for the log: a ledger file would meet it first.
    const TRun r =
        run(lineArguments(SimPortName, profile, QStringLiteral("0A")) +
            QStringList{QStringLiteral("--count"), QStringLiteral("3"), QStringLiteral("--log"),
                        log, QStringLiteral("--ledger"), QStringLiteral("none")});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("cannot write the log"), r.err.constData());
    // The log is tried before the first module is asked, so nothing is configured that could not
    // be recorded.
    if (fullFromStart) {
        QVERIFY(sim->received().isEmpty());
        return;
    }
    // The module was configured: it is still reported, and the line goes no further.
    QVERIFY2(r.out.startsWith("000A ok "), r.out.constData());
    // The module holds 000A, so that ID counts as used even though its row is missing from the
    // log.
    QVERIFY2(r.out.endsWith("good 1\nfailed 0\nnext_node_id 000B\n"), r.out.constData());
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Nine bytes of the row could still have been written; a log that ends in the middle of a row
    // would fail here.
    QCOMPARE(file.readAll(), earlier);
}

void tst_netmodctl::portsListed()
{
    // Whatever ports this machine has, the two forms list the same ones.
    const TRun json = run({QStringLiteral("ports"), QStringLiteral("--json")});
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error;
    // An array, possibly empty. A missing document would give an empty array as well, which is why
    // the parse error is checked next.
    const QJsonArray ports = QJsonDocument::fromJson(json.out, &error).array();
    QCOMPARE(error.error, QJsonParseError::NoError);
    const TRun text = run({QStringLiteral("ports")});
    QCOMPARE(text.exitCode, 0);
    // Splitting an empty text gives one empty piece, which would count as a port on a machine that
    // has none.
    const QList<QByteArray> lines =
        text.out.isEmpty() ? QList<QByteArray>() : text.out.trimmed().split('\n');
    QCOMPARE(lines.size(), ports.size());
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const QJsonObject port = ports[i].toObject();
        // Seven members for each port, present even when the system knows no value; keys() returns
        // them sorted.
        QCOMPARE(port.keys(), (QStringList{"by_id", "com", "description", "device", "manufacturer",
                                           "serial_number", "vid_pid"}));
        for (const QString& key : port.keys())
            QVERIFY2(port.value(key) != QJsonValue(QString()), qPrintable(key)); // null instead
        // Tabs separate the columns because a description may contain spaces.
        const QList<QByteArray> fields = lines[i].split('\t');
        QCOMPARE(fields.size(), 7);
        QCOMPARE(QString::fromUtf8(fields[0]), port.value("device").toString());
        // A number in JSON and a name in the text: 9 becomes COM9, and a port without a COM number
        // is null in one and "-" in the other.
        const QJsonValue com = port.value("com");
        QCOMPARE(QString::fromUtf8(fields[1]),
                 com.isNull() ? QStringLiteral("-") : QStringLiteral("COM%1").arg(com.toInt()));
    }
}

void tst_netmodctl::staleInputAndNonIdentities()
{
    // An answer to IDENTIFY that is no identity is a bad reply, quoted escaped.
    sim->setIdentity("NM\x1b]0;owned\x07_abcV1");
    const TRun identify = run({QStringLiteral("identify"), QStringLiteral("-p"), SimPortName});
    QVERIFY(identify.finished);
    QCOMPARE(identify.exitCode, 4);
    QVERIFY(identify.out.isEmpty());
    QVERIFY2(identify.err.contains(R"("NM\x1B]0;owned\x07_abcV1")"), identify.err.constData());
    QVERIFY(!identify.err.contains('\x1b') && !identify.err.contains('\x07'));

    // The first module's identity is longer than one delivery: its tail is still
    // on its way when READ goes out, and must not be taken into READ's answer.
    sim->setIdentity("NM433_abcV1.2");
    // 13 + 200 + 2 = 215 bytes. The beginning is a valid identity, so the program can accept the
    // module while the rest is still arriving.
    sim->setReplyOverride(QByteArray("NM433_abcV1.2") + QByteArray(200, 'x') + "\r\n");
    // Drops the long reply for later frames. The one being handled must still get it, so this
    // counts on the reply having been chosen before the signal is raised.
    connect(
        sim.get(), &TSimModule::frameHandled, this,
        [this](const QByteArray&) { sim->setReplyOverride(std::nullopt); },
        Qt::SingleShotConnection);
    const QString profile = writeFile(QStringLiteral("p.json"), R"({"channel": 3})");
    const QString log = dir->filePath(QStringLiteral("line.csv"));
    // A module that fails stays plugged in here: no need to wait for the next.
    const TRun line = run(lineArguments(SimPortName, profile, QStringLiteral("0400")) +
                              QStringList{QStringLiteral("--count"), QStringLiteral("1"),
                                          QStringLiteral("--log"), log},
                          [](QProcess& process, const QByteArray& err) {
                              if (err.contains("Module failed"))
                                  process.kill();
                          });
    QVERIFY2(line.finished, line.err.constData());
    QCOMPARE(line.exitCode, 0);
    QVERIFY2(line.out.endsWith("good 1\nfailed 0\nnext_node_id 0401\n"), line.out.constData());
    // One SET means that READ's answer was understood the first time, without a failed attempt
    // before it.
    QCOMPARE(sim->received().count(bytesOf(CmdSet)), 1);
    QCOMPARE(sim->parameters().nodeId(), std::uint16_t(0x0400));
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = file.readAll().split('\n');
    QCOMPARE(rows.size(), 3);
    // The raw field shows that the stale x bytes did not get into the block: apart from channel 03
    // and the new NODE ID it is the factory one.
    QVERIFY2(rows[1].contains(",0400,ok,0301030703020101000000000400,"), rows[1].constData());
}

// Provides main() with a QCoreApplication, whose event loop the simulator and the child process
// need; no display is required. The class is declared in this .cpp, so its moc output has to be
// included below.
QTEST_GUILESS_MAIN(tst_netmodctl)
#include "tst_netmodctl.moc"
