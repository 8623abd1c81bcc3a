// The ledger's commands (release, report, export, history) as a user runs them: the
// real netmodctl against SQLite ledgers and the PostgreSQL server of the test
// fixture, with hostile text in the records and hostile places to write to.
#include "TCsvReader.h"
#include "TLedgerFixture.h"
#include "protocol/UHexText.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QXmlStreamReader>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ledgerfixture;

namespace {

// Text that would drive a terminal: retitle it, clear it, forge a line.
const QString Hostile = QStringLiteral("A\x1b]0;owned\x07\x1b[2J\r\nB");
const QByteArray HostileEscaped = "A\\x1B]0;owned\\x07\\x1B[2J\\x0D\\x0AB";

// Printable but for the line ends a text or CSV output uses.
bool drivesNoTerminal(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) {
        return c == '\n' || c == '\r' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    });
}

// One member of a zip file (a workbook), as `unzip -p` gives it; nothing when
// it is not there.
std::optional<QByteArray> unzipped(const QString& zip, const QString& member)
{
    QProcess p;
    p.start(QStringLiteral("unzip"), {QStringLiteral("-p"), zip, member});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// A cell of a workbook's sheet as the file holds it: its type attribute, its
// number format and its value, shared strings looked up.
struct TXlsxCell
{
    QString type; // "s" for a shared string, empty for a number
    QString format;
    QString value;
};

// "A1"-style column letters of a 0-based column.
QString columnLetters(int column)
{
    QString letters;
    for (++column; column > 0; column = (column - 1) / 26)
        letters.prepend(QChar(u'A' + (column - 1) % 26));
    return letters;
}

// Every cell of one sheet of a workbook, by its reference ("B2").
QMap<QString, TXlsxCell> xlsxCells(const QString& path, int sheet)
{
    QStringList strings;
    QXmlStreamReader shared(unzipped(path, QStringLiteral("xl/sharedStrings.xml")).value_or(""));
    while (!shared.atEnd())
        if (shared.readNext() == QXmlStreamReader::StartElement &&
            shared.name() == QLatin1String("si"))
            strings << shared.readElementText(QXmlStreamReader::IncludeChildElements);
    // Number formats: cellXfs in order, each naming a format by id.
    QMap<QString, QString> formats;
    QStringList styleFormats;
    QXmlStreamReader styles(unzipped(path, QStringLiteral("xl/styles.xml")).value_or(""));
    bool inCellXfs = false;
    while (!styles.atEnd()) {
        styles.readNext();
        if (styles.isEndElement() && styles.name() == QLatin1String("cellXfs"))
            inCellXfs = false;
        if (!styles.isStartElement())
            continue;
        const auto a = styles.attributes();
        if (styles.name() == QLatin1String("numFmt"))
            formats[a.value(QStringLiteral("numFmtId")).toString()] =
                a.value(QStringLiteral("formatCode")).toString();
        else if (styles.name() == QLatin1String("cellXfs"))
            inCellXfs = true;
        else if (inCellXfs && styles.name() == QLatin1String("xf"))
            styleFormats << formats.value(a.value(QStringLiteral("numFmtId")).toString(),
                                          a.value(QStringLiteral("numFmtId")).toString());
    }
    QMap<QString, TXlsxCell> cells;
    QXmlStreamReader xml(
        unzipped(path, QStringLiteral("xl/worksheets/sheet%1.xml").arg(sheet)).value_or(""));
    QString ref;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("c")) {
            ref = a.value(QStringLiteral("r")).toString();
            cells[ref] = {a.value(QStringLiteral("t")).toString(),
                          styleFormats.value(a.value(QStringLiteral("s")).toInt()), QString()};
        } else if (xml.name() == QLatin1String("v")) {
            const QString v = xml.readElementText();
            cells[ref].value = cells[ref].type == QLatin1String("s") ? strings.value(v.toInt()) : v;
        }
    }
    return cells;
}

// The cell of row `row` (1 is the header) under the header that starts with `name`.
TXlsxCell xlsxCell(const QMap<QString, TXlsxCell>& cells, int row, const QString& name)
{
    for (int c = 0; cells.contains(columnLetters(c) + u'1'); ++c)
        if (cells[columnLetters(c) + u'1'].value.section(u' ', 0, 0) == name)
            return cells.value(columnLetters(c) + QString::number(row));
    return {QStringLiteral("no such column"), {}, {}};
}

// A write limit for netmodctl's files, as a full disk would set one. Big enough
// for SQLite's shared memory beside the ledger, which even a reader maps.
const rlim_t FileSizeLimit = 40000;

} // namespace

class tst_ULedgerCommands : public QObject, private TLedgerFixture
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void unopenableLedgerExitsOne();
    void failuresAnswerInJson_data();
    void failuresAnswerInJson();
    void reportCountsTheRecords_data() { addEngines(); }
    void reportCountsTheRecords();
    void reportYieldPerStationAndHour_data() { addEngines(); }
    void reportYieldPerStationAndHour();
    void reportShowsDuplicatesLoudly();
    void reportHtmlIsOneSafePage();
    void exportKeepsIdsThroughASpreadsheet();
    void exportXlsxHoldsTypedCellsAndAChart();
    void exportPullsEveryRecordOnce_data() { addEngines(); }
    void exportPullsEveryRecordOnce();
    void datesOnlyInTheDocumentedForms_data();
    void datesOnlyInTheDocumentedForms();
    void noPasswordInAnyOutput_data();
    void noPasswordInAnyOutput();
    void outputsShowLocalTimeWithOffset();
    void savedFilesFailWithTheSystemsReason_data();
    void savedFilesFailWithTheSystemsReason();
    void specialTargetsRefused_data();
    void specialTargetsRefused();
    void resultsThatDoNotReachStdout_data();
    void resultsThatDoNotReachStdout();
    void personTextEscaped_data();
    void personTextEscaped();
    void releaseRefusals_data();
    void releaseRefusals();
    void historyAndReleaseRead_data() { addEngines(); }
    void historyAndReleaseRead();

private:
    // A ledger of `count` unknown records, each holding a NODE ID, with
    // `text` as every person's text and message; the last record is ok.
    QString ledgerWith(int count, const QString& text);
    std::unique_ptr<QTemporaryDir> FCase; // a folder of the test function's own
};

void tst_ULedgerCommands::initTestCase()
{
    QVERIFY(FDir.isValid());
    // The server is part of the test: without it this is a failure, not a skip.
    QVERIFY2(useServer(QStringLiteral(NETMOD_PG_INFO)),
             "the PostgreSQL server of the test fixture did not start (tests/pg-server.sh)");
}

void tst_ULedgerCommands::init()
{
    FCase = std::make_unique<QTemporaryDir>();
    QVERIFY(FCase->isValid());
}

void tst_ULedgerCommands::unopenableLedgerExitsOne()
{
    // A folder where the file should be.
    const QString folder = FDir.filePath(QStringLiteral("a-folder"));
    QVERIFY(QDir().mkpath(folder));
    for (const char* command : {"report", "export"}) {
        const TRun run =
            netmodctl({QString::fromLatin1(command), QStringLiteral("--ledger"), folder});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(folder.toUtf8()), run.err.constData());
    }
    // Reading a ledger never starts one.
    const QString missing = FDir.filePath(QStringLiteral("missing.sqlite"));
    const QStringList commands[] = {{QStringLiteral("report")},
                                    {QStringLiteral("export")},
                                    {QStringLiteral("release"), QStringLiteral("--net-id"),
                                     QStringLiteral("1"), QStringLiteral("--node-id"),
                                     QStringLiteral("1"), QStringLiteral("--reason"),
                                     QStringLiteral("typo"), QStringLiteral("--scrapped")},
                                    {QStringLiteral("history"), QStringLiteral("SN-1")}};
    for (const QStringList& command : commands) {
        const TRun run = netmodctl(command + QStringList{QStringLiteral("--ledger"), missing});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains("no such file"), run.err.constData());
    }
    QVERIFY(!QFile::exists(missing));
    // A file that is not a database, at once.
    const QString text = FDir.filePath(QStringLiteral("notes.txt"));
    QFile notes(text);
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write(QByteArray(200, 'x'));
    notes.close();
    QElapsedTimer timer;
    timer.start();
    const TRun notLedger = netmodctl({QStringLiteral("report"), QStringLiteral("--ledger"), text});
    QCOMPARE(notLedger.exitCode, 1);
    QVERIFY2(notLedger.err.contains("not a database"), notLedger.err.constData());
    QVERIFY2(timer.elapsed() < 10000, "waited as if the file were busy");
    // Usage errors: a date that is none, no ledger at all, and one in memory
    // that would keep nothing.
    const TRun memory = netmodctl(
        {QStringLiteral("report"), QStringLiteral("--ledger"), QStringLiteral(":memory:")});
    QCOMPARE(memory.exitCode, 2);
    QVERIFY2(memory.err.contains("or none to run without"), memory.err.constData());
    QCOMPARE(netmodctl({QStringLiteral("report"), QStringLiteral("--since"),
                        QStringLiteral("yesterday"), QStringLiteral("--ledger"), folder})
                 .exitCode,
             2);
    QCOMPARE(
        netmodctl({QStringLiteral("export"), QStringLiteral("--ledger"), QStringLiteral("none")})
            .exitCode,
        2);
}

void tst_ULedgerCommands::failuresAnswerInJson_data()
{
    QTest::addColumn<QStringList>("arguments"); // the ledger and --json follow
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error"); // a part of it
    const QString a = QStringLiteral("release"), b = QStringLiteral("report"),
                  c = QStringLiteral("export");
    QTest::newRow("release without IDs") << QStringList{a} << 2 << "usage"
                                         << "required";
    QTest::newRow("release, NODE ID too long")
        << QStringList{a, "--net-id", "1", "--node-id", "12345"} << 2 << "usage"
        << "--node-id";
    QTest::newRow("release without a reason")
        << QStringList{a, "--net-id", "1", "--node-id", "1", "--scrapped"} << 2 << "usage"
        << "--reason TEXT is required";
    QTest::newRow("release, no ledger")
        << QStringList{a, "--net-id", "1", "--node-id", "1", "--reason", "r", "--scrapped"} << 1
        << "ledger"
        << "no such file";
    QTest::newRow("history of nothing") << QStringList{"history"} << 2 << "usage"
                                        << "give one UNIT_ID, or --net-id and --node-id";
    QTest::newRow("history of a unit and a NODE ID")
        << QStringList{"history", "SN-1", "--net-id", "1", "--node-id", "1"} << 2 << "usage"
        << "give one UNIT_ID";
    QTest::newRow("history, NET ID alone")
        << QStringList{"history", "--net-id", "1"} << 2 << "usage"
        << "--net-id and --node-id are required";
    QTest::newRow("history, no ledger") << QStringList{"history", "SN-1"} << 1 << "ledger"
                                        << "no such file";
    QTest::newRow("report, no date") << QStringList{b, "--since", "yesterday"} << 2 << "usage"
                                     << "--since";
    QTest::newRow("report, no ledger") << QStringList{b} << 1 << "ledger"
                                       << "no such file";
    QTest::newRow("report, unknown option") << QStringList{b, "--colour"} << 2 << "usage"
                                            << "colour";
    QTest::newRow("export, no format") << QStringList{c, "--format", "xls"} << 2 << "usage"
                                       << "csv|xlsx|json|jsonl";
    QTest::newRow("export, xlsx to stdout") << QStringList{c, "--format", "xlsx"} << 2 << "usage"
                                            << "xlsx needs a FILE";
    QTest::newRow("export, jsonl to stdout") << QStringList{c, "--format", "jsonl"} << 2 << "usage"
                                             << "need a FILE";
    QTest::newRow("export, no record id") << QStringList{c, "--after-record", "x"} << 2 << "usage"
                                          << "--after-record";
    QTest::newRow("export, CSV to stdout") << QStringList{c, "--format", "csv"} << 2 << "usage"
                                           << "need a FILE";
    QTest::newRow("export, no ledger") << QStringList{c} << 1 << "ledger"
                                       << "no such file";
}

void tst_ULedgerCommands::failuresAnswerInJson()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(QString, error);
    const QString missing = FDir.filePath(QStringLiteral("never-made.sqlite"));
    // --json before the command counts as after it.
    for (const bool before : {false, true}) {
        const QStringList json{QStringLiteral("--json")};
        const TRun run = netmodctl((before ? json : QStringList()) + arguments +
                                   QStringList{QStringLiteral("--ledger"), missing} +
                                   (before ? QStringList() : json));
        QCOMPARE(run.exitCode, exitCode);
        QJsonParseError parse;
        const QJsonDocument document = QJsonDocument::fromJson(run.out, &parse);
        QVERIFY2(parse.error == QJsonParseError::NoError && document.isObject(),
                 run.out.constData());
        QCOMPARE(document.object().value(QStringLiteral("result")).toString(), result);
        const QString message = document.object().value(QStringLiteral("error")).toString();
        QVERIFY2(message.contains(error), qPrintable(message));
        QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    }
    QVERIFY(!QFile::exists(missing));
}

void tst_ULedgerCommands::reportCountsTheRecords()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    struct TCase
    {
        const char* station;
        TLedgerResult result;
        int hoursAgo;
    };
    const TCase cases[] = {
        {"A", TLedgerResult::Ok, 30},     {"A", TLedgerResult::Ok, 2},
        {"A", TLedgerResult::Refused, 2}, {"A", TLedgerResult::Unknown, 1},
        {"B", TLedgerResult::Ok, 1},      {"B", TLedgerResult::Mismatch, 1},
        {"B", TLedgerResult::Pending, 0}, {"B", TLedgerResult::Unknown, 30},
    };
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QMap<QString, int> expected, expectedRecent;
    QSet<qint64> unknownIds;
    for (const TCase& c : cases) {
        TLedgerRecord r = newRecord(QString::fromLatin1(c.station));
        r.started = now.addSecs(-3600 * c.hoursAgo);
        QCOMPARE(ledger->reserve(r, 0x0100, 0x01FF), TReserveStatus::Reserved);
        if (c.result != TLedgerResult::Pending)
            QVERIFY(ledger->complete(r.id, c.result, QStringLiteral("m"), std::nullopt, now));
        ++expected[ledgerResultName(c.result)];
        if (c.hoursAgo <= 2 && QString::fromLatin1(c.station) == QLatin1String("B"))
            ++expectedRecent[ledgerResultName(c.result)];
        if (c.result == TLedgerResult::Unknown)
            unknownIds << r.id;
    }
    const auto report = [&spec](QStringList extra) {
        const TRun run = netmodctl(QStringList{QStringLiteral("report"), QStringLiteral("--json"),
                                               QStringLiteral("--ledger"), spec} +
                                   extra);
        if (run.exitCode != 0)
            qWarning("report: %s", run.err.constData());
        return QJsonDocument::fromJson(run.out).object();
    };
    const QJsonObject all = report({});
    const QJsonObject modules = all.value(QStringLiteral("modules")).toObject();
    for (const TLedgerResult result : allLedgerResults())
        QCOMPARE(modules.value(ledgerResultName(result)).toInt(-1),
                 expected.value(ledgerResultName(result)));
    int byDayTotal = 0;
    for (const QJsonValue day : all.value(QStringLiteral("by_day")).toArray())
        for (const QJsonValue n : day.toObject().value(QStringLiteral("results")).toObject())
            byDayTotal += n.toInt();
    QCOMPARE(byDayTotal, int(std::size(cases)));
    QCOMPARE(all.value(QStringLiteral("duplicates")).toArray().size(), 0);
    QSet<qint64> reserved;
    for (const QJsonValue r : all.value(QStringLiteral("reserved")).toArray())
        reserved << r.toObject().value(QStringLiteral("id")).toInteger();
    QCOMPARE(reserved, unknownIds);
    // The refused module's 0102 went to the next module: no gap.
    QCOMPARE(all.value(QStringLiteral("held"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("node_ids")),
             QJsonValue(QJsonArray{QStringLiteral("0100-0106")}));

    // A period and a station select the records counted.
    const QString since =
        now.addSecs(-3 * 3600).toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const QJsonObject recent =
        report({QStringLiteral("--since"), since, QStringLiteral("--station"), QStringLiteral("B")})
            .value(QStringLiteral("modules"))
            .toObject();
    for (const TLedgerResult result : allLedgerResults())
        QCOMPARE(recent.value(ledgerResultName(result)).toInt(-1),
                 expectedRecent.value(ledgerResultName(result)));
    // Up to three hours ago: only the two records of 30 hours ago.
    const QJsonObject older =
        report({QStringLiteral("--until"), since}).value(QStringLiteral("modules")).toObject();
    QCOMPARE(older.value(QStringLiteral("ok")).toInt(), 1);
    QCOMPARE(older.value(QStringLiteral("unknown")).toInt(), 1);
    int olderTotal = 0;
    for (const QJsonValue n : older)
        olderTotal += n.toInt();
    QCOMPARE(olderTotal, 2);
}

// A day whose numbers are known, written through the ledger and read back
// through netmodctl: per station and hour, modules, ok, yield and every cause.
void tst_ULedgerCommands::reportYieldPerStationAndHour()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    struct TPlanned
    {
        const char* station;
        int hour;
        TLedgerResult result;
    };
    // Released: an unknown record a person freed.
    const TPlanned day[] = {
        {"A", 8, TLedgerResult::Ok},         {"A", 8, TLedgerResult::Ok},
        {"A", 8, TLedgerResult::Ok},         {"A", 8, TLedgerResult::Refused},
        {"A", 8, TLedgerResult::WrongModel}, {"A", 8, TLedgerResult::Already},
        {"A", 9, TLedgerResult::Ok},         {"A", 9, TLedgerResult::Ok},
        {"A", 9, TLedgerResult::Foreign},    {"B", 8, TLedgerResult::Ok},
        {"B", 8, TLedgerResult::Mismatch},   {"B", 8, TLedgerResult::Unknown},
        {"B", 8, TLedgerResult::Released},
    };
    int minute = 0;
    for (const TPlanned& p : day) {
        TLedgerRecord r = newRecord(QString::fromLatin1(p.station));
        r.started = QDateTime(QDate(2026, 6, 15), QTime(p.hour, minute++)).toUTC();
        const bool reserved = holdsNodeId(p.result) || p.result == TLedgerResult::Released;
        if (reserved) {
            QCOMPARE(ledger->reserve(r, 0x0100, 0x01FF), TReserveStatus::Reserved);
            const TLedgerResult result =
                p.result == TLedgerResult::Released ? TLedgerResult::Unknown : p.result;
            QVERIFY(ledger->complete(r.id, result, {}, std::nullopt, r.started.addSecs(20)));
        } else {
            r.nodeId = 0x0100;
            r.result = p.result;
            QVERIFY2(ledger->note(r), qPrintable(ledger->lastError()));
        }
        if (p.result == TLedgerResult::Released) {
            TLedgerRecord held;
            QCOMPARE(
                ledger->release(
                    NetId, r.nodeId,
                    {QStringLiteral("Kim"), QStringLiteral("dropped"), {}, TReleaseHow::Scrapped},
                    held),
                TReleaseStatus::Released);
        }
    }
    const TRun run =
        netmodctl({QStringLiteral("report"), QStringLiteral("--json"), QStringLiteral("--since"),
                   QStringLiteral("2026-06-15"), QStringLiteral("--until"),
                   QStringLiteral("2026-06-15"), QStringLiteral("--ledger"), spec});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QJsonObject report = QJsonDocument::fromJson(run.out).object();

    struct TExpected
    {
        const char* hour; // nullptr: the station's whole period
        const char* station;
        int modules, ok;
        double yield;
        QMap<QString, int> failures;
        int already;
    };
    const TExpected expected[] = {
        {"2026-06-15 08:00", "A", 5, 3, 60.0, {{"refused", 1}, {"wrong-model", 1}}, 1},
        {"2026-06-15 09:00", "A", 3, 2, 66.7, {{"foreign", 1}}, 0},
        {"2026-06-15 08:00",
         "B",
         4,
         1,
         25.0,
         {{"mismatch", 1}, {"unknown", 1}, {"released", 1}},
         0},
        {nullptr, "A", 8, 5, 62.5, {{"refused", 1}, {"wrong-model", 1}, {"foreign", 1}}, 1},
        {nullptr, "B", 4, 1, 25.0, {{"mismatch", 1}, {"unknown", 1}, {"released", 1}}, 0},
    };
    const QStringList causes{"pending", "mismatch",    "unverified", "unknown", "refused",
                             "lost",    "wrong-model", "released",   "foreign"};
    for (const TExpected& e : expected) {
        const QString where = QStringLiteral("%1 %2").arg(QLatin1String(e.hour ? e.hour : "all"),
                                                          QLatin1String(e.station));
        QJsonObject group;
        for (const QJsonValue g : report[e.hour ? "by_hour" : "by_station"].toArray())
            if (g["station"].toString() == QLatin1String(e.station) &&
                (!e.hour || g["hour"].toString() == QLatin1String(e.hour)))
                group = g.toObject();
        QVERIFY2(!group.isEmpty(), qPrintable(where + QStringLiteral(": no group")));
        QCOMPARE(group["modules"].toInt(-1), e.modules);
        QCOMPARE(group["ok"].toInt(-1), e.ok);
        QCOMPARE(group["yield_percent"].toDouble(), e.yield);
        QCOMPARE(group["already"].toInt(-1), e.already);
        const QJsonObject failures = group["failures"].toObject();
        QCOMPARE(failures.keys(), [&] {
            QStringList sorted = causes;
            sorted.sort();
            return sorted;
        }());
        for (const QString& cause : causes)
            QVERIFY2(failures[cause].toInt(-1) == e.failures.value(cause),
                     qPrintable(where + u' ' + cause));
    }
    QCOMPARE(report["by_hour"].toArray().size(), 3);
    QCOMPARE(report["yield"]["yield_percent"].toDouble(), 50.0); // 6 ok of 12 modules

    // The text from the same report: the unknown record came first, its row
    // in the table after.
    const TRun text = netmodctl({QStringLiteral("report"), QStringLiteral("--since"),
                                 QStringLiteral("2026-06-15"), QStringLiteral("--ledger"), spec});
    QVERIFY2(text.exitCode == 0, text.err.constData());
    const QRegularExpression row(
        QStringLiteral("\n  2026-06-15 08:00  B  +4  +1  +25\\.0%(  +\\d+)+\n"));
    const qsizetype waiting = text.out.indexOf("!!! WAITING FOR A PERSON");
    const QRegularExpressionMatch found = row.match(QString::fromUtf8(text.out));
    QVERIFY2(waiting > 0 && found.hasMatch() && waiting < found.capturedStart(),
             text.out.constData());
}

void tst_ULedgerCommands::reportShowsDuplicatesLoudly()
{
    const QString spec = freshLedger(QStringLiteral("sqlite"));
    {
        auto ledger = openLedger(spec);
        QVERIFY(ledger);
        TLedgerRecord r = newRecord();
        QCOMPARE(ledger->reserve(r, 0x0100, 0x0100), TReserveStatus::Reserved);
        QVERIFY(ledger->complete(r.id, TLedgerResult::Ok, {}, r.written,
                                 QDateTime::currentDateTimeUtc()));
    }
    // A ledger damaged from outside: the index gone and a second ok record.
    {
        QSqlDatabase raw =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        raw.setDatabaseName(spec);
        QVERIFY(raw.open());
        QSqlQuery q(raw);
        QVERIFY(q.exec(QStringLiteral("DROP INDEX records_held")));
        QVERIFY(q.exec(QStringLiteral("INSERT INTO records (started, station, port, operator, "
                                      "tool_version, profile_name, profile_sha256, model, version, "
                                      "net_id, node_id, result, message, written) SELECT started, "
                                      "'B', port, operator, tool_version, profile_name, "
                                      "profile_sha256, model, version, net_id, node_id, result, "
                                      "message, written FROM records")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    TRun run = netmodctl({QStringLiteral("report"), QStringLiteral("--ledger"), spec});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("!!! NODE ID 0100 of NET ID 000001E5 is held by 2 ok records"),
             run.out.constData());
    QVERIFY2(run.err.contains("WARNING"), run.err.constData());
    run = netmodctl(
        {QStringLiteral("report"), QStringLiteral("--json"), QStringLiteral("--ledger"), spec});
    const QJsonArray duplicates =
        QJsonDocument::fromJson(run.out).object().value(QStringLiteral("duplicates")).toArray();
    QCOMPARE(duplicates.size(), 1);
    QCOMPARE(duplicates.first().toObject().value(QStringLiteral("records")).toArray().size(), 2);
}

void tst_ULedgerCommands::reportHtmlIsOneSafePage()
{
    const QString spec = freshLedger(QStringLiteral("sqlite"));
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 6; ++i) {
        // A station name that would be markup if pasted in unescaped.
        TLedgerRecord r = newRecord(i % 2 ? QStringLiteral("A") : QStringLiteral("<script>B"));
        r.started = now.addSecs(-3600 * (i % 3));
        QCOMPARE(ledger->reserve(r, 0x0100, 0x01FF), TReserveStatus::Reserved);
        QVERIFY(ledger->complete(r.id, i == 5 ? TLedgerResult::Refused : TLedgerResult::Ok, {},
                                 std::nullopt, now));
    }
    const QString html = FDir.filePath(QStringLiteral("report.html"));
    const TRun run = netmodctl({QStringLiteral("report"), QStringLiteral("--html"), html,
                                QStringLiteral("--ledger"), spec});
    QCOMPARE(run.exitCode, 0);
    QFile file(html);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&file);
    int svgs = 0, bars = 0;
    bool inSvg = false;
    while (!xml.atEnd()) {
        if (!xml.readNext() || !xml.isStartElement()) {
            if (xml.isEndElement() && xml.name() == QLatin1String("svg"))
                inSvg = false;
            continue;
        }
        QVERIFY2(xml.name() != QLatin1String("script"), "a script in the page");
        for (const QXmlStreamAttribute& a : xml.attributes()) {
            QVERIFY2(!a.name().startsWith(QLatin1String("on")), "an event handler in the page");
            QVERIFY2(a.name() != QLatin1String("src") && a.name() != QLatin1String("href"),
                     "a reference out of the page");
        }
        if (xml.name() == QLatin1String("svg")) {
            ++svgs;
            inSvg = true;
        }
        if (inSvg && xml.name() == QLatin1String("rect") &&
            xml.attributes().value(QStringLiteral("fill")) == QLatin1String("#2e7d32"))
            ++bars;
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(svgs, 1);
    // Ok bars: one per station and hour that had an ok module, plus the legend.
    QVERIFY2(bars >= 4, qPrintable(QString::number(bars)));
}

void tst_ULedgerCommands::exportKeepsIdsThroughASpreadsheet()
{
    const QString spec = freshLedger(QStringLiteral("sqlite"));
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    TLedgerRecord r = newRecord();
    r.model = QStringLiteral("=HYPERLINK(\"x\")");
    r.version = QStringLiteral("1.50");
    QCOMPARE(ledger->reserve(r, 0x01E5, 0x01E5), TReserveStatus::Reserved);
    TParamBlock back = r.written;
    back.bytes[TParamBlock::Channel] = 0x30;
    QVERIFY(ledger->complete(r.id, TLedgerResult::Mismatch, QStringLiteral("channel differs"), back,
                             QDateTime::currentDateTimeUtc()));
    TLedgerRecord second = newRecord();
    QCOMPARE(ledger->reserve(second, 0x0209, 0x0209), TReserveStatus::Reserved);

    const QString csv = FDir.filePath(QStringLiteral("export.csv"));
    // With --json, stdout says what went into the file, which stays CSV.
    const TRun run = netmodctl({QStringLiteral("export"), QStringLiteral("--json"),
                                QStringLiteral("--ledger"), spec, csv});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject written = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(written.value(QStringLiteral("file")).toString(), csv);
    QCOMPARE(written.value(QStringLiteral("format")).toString(), QStringLiteral("csv"));
    QCOMPARE(written.value(QStringLiteral("records")).toInt(), 2);
    const auto shown = csvreader::throughGnumeric(csv);
    QVERIFY2(shown, "ssconvert failed");
    // Gnumeric's cells, as it writes them back.
    QList<QStringList> rows;
    for (const QList<QByteArray>& row : *shown) {
        QStringList cells;
        for (const QByteArray& cell : row)
            cells << QString::fromUtf8(cell);
        rows << cells;
    }
    QCOMPARE(rows.size(), 3);
    const QStringList header = rows[0];
    const auto cell = [&](int row, const char* name) {
        return rows[row].value(header.indexOf(QLatin1String(name)));
    };
    QCOMPARE(cell(1, "node_id"), QStringLiteral("01E5"));
    QCOMPARE(cell(2, "node_id"), QStringLiteral("0209"));
    QCOMPARE(cell(1, "net_id"), QStringLiteral("000001E5"));
    QCOMPARE(cell(1, "raw"),
             QString::fromStdString(BytesToHex(r.written.bytes.data(), TParamBlock::Size)));
    QCOMPARE(cell(1, "read_back"),
             QString::fromStdString(BytesToHex(back.bytes.data(), TParamBlock::Size)));
    QCOMPARE(cell(1, "profile_sha256"), r.profileSha256);
    QCOMPARE(cell(1, "version"), QStringLiteral("1.50"));
    // Module text stays text, not a formula.
    QCOMPARE(cell(1, "model"), r.model);
    QCOMPARE(cell(1, "result"), QStringLiteral("mismatch"));
    // The written block decoded as `read` names it.
    QCOMPARE(cell(1, "baud_rate"), QStringLiteral("9600"));
    QCOMPARE(cell(1, "parity"), QStringLiteral("None"));
    // Times become date-times, which Gnumeric writes back in its own form.
    const QRegularExpression dateTime(
        QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY2(dateTime.match(cell(1, "started")).hasMatch(), qPrintable(cell(1, "started")));
    QVERIFY2(dateTime.match(cell(1, "ended")).hasMatch(), qPrintable(cell(1, "ended")));
    QCOMPARE(cell(2, "ended"), QString());
    QCOMPARE(cell(1, "started"),
             r.started.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
}

void tst_ULedgerCommands::exportXlsxHoldsTypedCellsAndAChart()
{
    const QString spec = freshLedger(QStringLiteral("sqlite"));
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    const QDateTime started(QDate(2026, 12, 15), QTime(20, 10, 5), Qt::UTC);
    // A station named like a number, a mismatch with its block read back, an
    // ok module and one still pending.
    TLedgerRecord mismatch = newRecord(QStringLiteral("0100"));
    mismatch.started = started;
    QCOMPARE(ledger->reserve(mismatch, 0x01E5, 0x01E5), TReserveStatus::Reserved);
    TParamBlock back = mismatch.written;
    back.bytes[TParamBlock::Channel] = 0x30;
    QVERIFY(ledger->complete(mismatch.id, TLedgerResult::Mismatch, QStringLiteral("=1+1"), back,
                             started.addSecs(30)));
    TLedgerRecord ok = newRecord(QStringLiteral("B"));
    ok.started = started.addSecs(60);
    QCOMPARE(ledger->reserve(ok, 0x0100, 0x0100), TReserveStatus::Reserved);
    QVERIFY(ledger->complete(ok.id, TLedgerResult::Ok, {}, ok.written, started.addSecs(90)));
    TLedgerRecord pending = newRecord(QStringLiteral("B"));
    pending.started = started.addSecs(120);
    QCOMPARE(ledger->reserve(pending, 0x0101, 0x0101), TReserveStatus::Reserved);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("XST-5:30"));
    const QString xlsx = FCase->filePath(QStringLiteral("day.xlsx"));
    const TRun run = netmodctl({QStringLiteral("export"), QStringLiteral("--format"),
                                QStringLiteral("xlsx"), QStringLiteral("--ledger"), spec, xlsx},
                               env);
    QVERIFY2(run.exitCode == 0, run.err.constData());

    const QMap<QString, TXlsxCell> records = xlsxCells(xlsx, 1);
    QVERIFY2(!records.isEmpty(), "no records sheet");
    // Row 2 is the mismatch, 3 the ok module, 4 the pending one.
    const QString text = QStringLiteral("s");
    QCOMPARE(xlsxCell(records, 2, QStringLiteral("id")).type, QString());
    QCOMPARE(xlsxCell(records, 2, QStringLiteral("id")).value, QString::number(mismatch.id));
    struct TText
    {
        int row;
        const char* column;
        QString value;
    };
    const TText texts[] = {
        {2, "node_id", QStringLiteral("01E5")},
        {3, "node_id", QStringLiteral("0100")},
        {2, "net_id", QStringLiteral("000001E5")},
        {2, "station", QStringLiteral("0100")},
        {2, "message", QStringLiteral("=1+1")},
        {2, "raw", QString::fromStdString(BytesToHex(mismatch.written.bytes.data(), 14))},
        {2, "read_back", QString::fromStdString(BytesToHex(back.bytes.data(), 14))},
        {2, "profile_sha256", mismatch.profileSha256},
        {2, "result", QStringLiteral("mismatch")},
    };
    for (const TText& t : texts) {
        const TXlsxCell cell = xlsxCell(records, t.row, QLatin1String(t.column));
        QVERIFY2(cell.type == text && cell.value == t.value,
                 qPrintable(QStringLiteral("%1: %2 %3").arg(t.column, cell.type, cell.value)));
    }
    const TXlsxCell baud = xlsxCell(records, 2, QStringLiteral("baud_rate"));
    QCOMPARE(baud.type, QString());
    QCOMPARE(baud.value, QStringLiteral("9600"));
    // A date-time cell in local time: 20:10:05 UTC is 01:40:05 the next day.
    const TXlsxCell start = xlsxCell(records, 2, QStringLiteral("started"));
    QCOMPARE(start.type, QString());
    QCOMPARE(start.format, QStringLiteral("yyyy-mm-dd hh:mm:ss"));
    const double serial =
        QDate(1899, 12, 30).daysTo(QDate(2026, 12, 16)) + (1 * 3600 + 40 * 60 + 5) / 86400.0;
    QVERIFY2(std::abs(start.value.toDouble() - serial) < 1e-6, qPrintable(start.value));
    QVERIFY2(xlsxCell(records, 1, QStringLiteral("started")).value.contains(u"+05:30"),
             qPrintable(xlsxCell(records, 1, QStringLiteral("started")).value));
    QCOMPARE(xlsxCell(records, 4, QStringLiteral("ended")).value, QString());
    const QByteArray sheet =
        unzipped(xlsx, QStringLiteral("xl/worksheets/sheet1.xml")).value_or("");
    QVERIFY2(sheet.contains("state=\"frozen\""), "no frozen header row");
    QVERIFY2(sheet.contains("<autoFilter ref=\"A1:"), "no filters");

    // The summary: per day and station, the yield a number shown as percent.
    const QMap<QString, TXlsxCell> summary = xlsxCells(xlsx, 2);
    QCOMPARE(xlsxCell(summary, 2, QStringLiteral("station")).value, QStringLiteral("0100"));
    QCOMPARE(xlsxCell(summary, 2, QStringLiteral("modules")).value, QStringLiteral("1"));
    QCOMPARE(xlsxCell(summary, 2, QStringLiteral("mismatch")).value, QStringLiteral("1"));
    QCOMPARE(xlsxCell(summary, 2, QStringLiteral("yield")).value.toDouble(), 0.0);
    QCOMPARE(xlsxCell(summary, 3, QStringLiteral("station")).value, QStringLiteral("B"));
    QCOMPARE(xlsxCell(summary, 3, QStringLiteral("modules")).value, QStringLiteral("2"));
    QCOMPARE(xlsxCell(summary, 3, QStringLiteral("ok")).value, QStringLiteral("1"));
    QCOMPARE(xlsxCell(summary, 3, QStringLiteral("pending")).value, QStringLiteral("1"));
    const TXlsxCell yield = xlsxCell(summary, 3, QStringLiteral("yield"));
    QCOMPARE(yield.type, QString());
    QCOMPARE(yield.value.toDouble(), 0.5);
    QCOMPARE(yield.format, QStringLiteral("0.0%"));
    QCOMPARE(xlsxCell(summary, 2, QStringLiteral("day")).format, QStringLiteral("yyyy-mm-dd"));

    // A native chart, columns stacked by result: one series per result found.
    const std::optional<QByteArray> chart = unzipped(xlsx, QStringLiteral("xl/charts/chart1.xml"));
    QVERIFY2(chart, "no chart in the workbook");
    QVERIFY2(chart->contains("<c:grouping val=\"stacked\"/>"), chart->constData());
    QCOMPARE(chart->count("<c:ser>"), 3);
    QVERIFY2(chart->contains("'by hour'!$A$2:$B$3"), chart->constData());

    // Gnumeric opens it with every ID and the number-like station as typed.
    const auto shown = csvreader::throughGnumeric(xlsx);
    QVERIFY2(shown && shown->size() == 4, "ssconvert failed");
    const QList<QByteArray> header = shown->first();
    const auto gnumeric = [&](int row, const char* name) {
        return QString::fromUtf8(shown->at(row).value(header.indexOf(name)));
    };
    QCOMPARE(gnumeric(1, "node_id"), QStringLiteral("01E5"));
    QCOMPARE(gnumeric(2, "node_id"), QStringLiteral("0100"));
    QCOMPARE(gnumeric(1, "net_id"), QStringLiteral("000001E5"));
    QCOMPARE(gnumeric(1, "station"), QStringLiteral("0100"));
    QCOMPARE(gnumeric(1, "message"), QStringLiteral("=1+1"));
}

void tst_ULedgerCommands::exportPullsEveryRecordOnce()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    QList<qint64> all;
    const auto add = [&](TLedgerResult result) {
        TLedgerRecord r = newRecord();
        if (ledger->reserve(r, 0x0100, 0x0FFF) != TReserveStatus::Reserved)
            return qint64(-1);
        if (result != TLedgerResult::Pending &&
            !ledger->complete(r.id, result, {}, r.written, QDateTime::currentDateTimeUtc()))
            return qint64(-1);
        all << r.id;
        return r.id;
    };
    // The ERP's pull: the ids it got, in order, and where to go on from.
    const auto pull = [&spec](qint64 after, const QString& format, QJsonObject& header) {
        const TRun run = netmodctl({QStringLiteral("export"), QStringLiteral("--format"), format,
                                    QStringLiteral("--after-record"), QString::number(after),
                                    QStringLiteral("--ledger"), spec});
        QList<qint64> ids;
        if (run.exitCode != 0) {
            qWarning("export: %s", run.err.constData());
            return ids;
        }
        QList<QJsonObject> records;
        if (format == QLatin1String("jsonl")) {
            // The header line, then one record per line.
            const QList<QByteArray> lines = run.out.trimmed().split('\n');
            header = QJsonDocument::fromJson(lines.first()).object();
            for (const QByteArray& line : lines.mid(1))
                records << QJsonDocument::fromJson(line).object();
        } else {
            header = QJsonDocument::fromJson(run.out).object();
            for (const QJsonValue r : header.value(QStringLiteral("records")).toArray())
                records << r.toObject();
        }
        for (const QJsonObject& r : records)
            ids << r.value(QStringLiteral("id")).toInteger(-1);
        return ids;
    };
    QVERIFY(add(TLedgerResult::Ok) > 0);
    QVERIFY(add(TLedgerResult::Unknown) > 0);
    const qint64 pendingId = add(TLedgerResult::Pending);
    QVERIFY(pendingId > 0);
    QVERIFY(add(TLedgerResult::Ok) > 0);

    QJsonObject header;
    const QList<qint64> first = pull(0, QStringLiteral("json"), header);
    // Nothing from the pending record on: its result is not known yet.
    QCOMPARE(first, all.mid(0, 2));
    QCOMPARE(header.value(QStringLiteral("waiting_for_record")).toInteger(), pendingId);
    QCOMPARE(header.value(QStringLiteral("schema_version")).toInt(-1), ledger->schemaVersion());
    const QRegularExpression localIso(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$)"));
    QVERIFY2(localIso.match(header.value(QStringLiteral("exported_at")).toString()).hasMatch(),
             qPrintable(header.value(QStringLiteral("exported_at")).toString()));

    QVERIFY(ledger->complete(pendingId, TLedgerResult::Ok, {}, std::nullopt,
                             QDateTime::currentDateTimeUtc()));
    QVERIFY(add(TLedgerResult::Refused) > 0);
    QVERIFY(add(TLedgerResult::Ok) > 0);
    const QList<qint64> second = pull(first.last(), QStringLiteral("jsonl"), header);
    QCOMPARE(first + second, all);
    QVERIFY(!header.contains(QStringLiteral("waiting_for_record")));
    QCOMPARE(header.value(QStringLiteral("schema_version")).toInt(-1), ledger->schemaVersion());
    // Nothing new: nothing again.
    QCOMPARE(pull(all.last(), QStringLiteral("json"), header), QList<qint64>());
    QVERIFY(header.contains(QStringLiteral("records")));
}

void tst_ULedgerCommands::datesOnlyInTheDocumentedForms_data()
{
    QTest::addColumn<QString>("date");
    QTest::addColumn<int>("since"); // records on or after it; -1: refused
    // Local time is UTC+02:00; the records start at 01:00, 07:59:59, 08:00:00,
    // 08:00:30 and 15:00 local on 2026-06-15.
    QTest::newRow("a day") << "2026-06-15" << 5;
    QTest::newRow("minutes, local") << "2026-06-15T08:00" << 3;
    QTest::newRow("seconds, local") << "2026-06-15T08:00:00" << 3;
    QTest::newRow("a second later") << "2026-06-15T08:00:01" << 2;
    QTest::newRow("Z") << "2026-06-15T06:00Z" << 3;
    QTest::newRow("seconds and Z") << "2026-06-15T06:00:00Z" << 3;
    QTest::newRow("offset +02:00") << "2026-06-15T08:00+02:00" << 3;
    QTest::newRow("offset -03:00") << "2026-06-15T03:00:00-03:00" << 3;
    QTest::newRow("offset +05:30") << "2026-06-15T11:30+05:30" << 3;
    QTest::newRow("slashes") << "2026/06/15" << -1;
    QTest::newRow("an hour alone") << "2026-06-15T08" << -1;
    QTest::newRow("a space for T") << "2026-06-15 08:00" << -1;
    QTest::newRow("one-digit month") << "2026-6-15" << -1;
    QTest::newRow("day first") << "15.06.2026" << -1;
    QTest::newRow("no dashes") << "20260615" << -1;
    QTest::newRow("fraction of a second") << "2026-06-15T08:00:00.5" << -1;
    QTest::newRow("no such day") << "2026-02-30" << -1;
    QTest::newRow("no such hour") << "2026-06-15T24:00" << -1;
    QTest::newRow("offset without minutes") << "2026-06-15T08:00+02" << -1;
    QTest::newRow("offset too large") << "2026-06-15T08:00+15:00" << -1;
    QTest::newRow("a word") << "yesterday" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("trailing text") << "2026-06-15x" << -1;
}

void tst_ULedgerCommands::datesOnlyInTheDocumentedForms()
{
    QFETCH(QString, date);
    QFETCH(int, since);
    const QString spec = FCase->filePath(QStringLiteral("ledger.sqlite"));
    {
        auto ledger = openLedger(spec);
        QVERIFY(ledger);
        const QDateTime day(QDate(2026, 6, 14), QTime(23, 0), Qt::UTC);
        for (const int seconds : {0, 25199, 25200, 25230, 50400}) {
            TLedgerRecord r = newRecord();
            r.started = day.addSecs(seconds);
            QCOMPARE(ledger->reserve(r, 0x0100, 0x0FFF), TReserveStatus::Reserved);
        }
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("XST-2"));
    for (const char* option : {"--since", "--until"}) {
        const TRun run =
            netmodctl({QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("json"),
                       QLatin1String(option), date, QStringLiteral("--ledger"), spec},
                      env);
        if (since < 0) {
            QCOMPARE(run.exitCode, 2);
            // The message names the forms taken.
            QVERIFY2(run.err.contains("2026-06-15T08:00") && run.err.contains(option),
                     run.err.constData());
            continue;
        }
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const qsizetype n = QJsonDocument::fromJson(run.out)
                                .object()
                                .value(QStringLiteral("records"))
                                .toArray()
                                .size();
        // A day as --until takes the whole day.
        QCOMPARE(n, QLatin1String(option) == QLatin1String("--since")
                        ? since
                        : (date.size() == 10 ? 5 : 5 - since));
    }
}

void tst_ULedgerCommands::noPasswordInAnyOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("export") << QStringList{QStringLiteral("export")};
    QTest::newRow("export --json")
        << QStringList{QStringLiteral("export"), QStringLiteral("--json")};
    QTest::newRow("report --json")
        << QStringList{QStringLiteral("report"), QStringLiteral("--json")};
    QTest::newRow("release") << QStringList{
        QStringLiteral("release"),   QStringLiteral("--net-id"),  QStringLiteral("1E5"),
        QStringLiteral("--node-id"), QStringLiteral("100"),       QStringLiteral("--reason"),
        QStringLiteral("typo"),      QStringLiteral("--scrapped")};
}

// A password in the URL is refused without being repeated; a report or an
// export from a server names its host and database only.
void tst_ULedgerCommands::noPasswordInAnyOutput()
{
    QFETCH(QStringList, arguments);
    const QString secret = QStringLiteral("s3cr3t-Pa55");
    const QString server = freshLedger(QStringLiteral("postgresql"));
    QString withPassword = server;
    withPassword.replace(u'@', u':' + secret + u'@');
    const TRun refused =
        netmodctl(arguments + QStringList{QStringLiteral("--ledger"), withPassword});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(!(refused.out + refused.err).contains(secret.toUtf8()), refused.err.constData());
    QVERIFY2(refused.err.contains("password"), refused.err.constData());

    if (arguments.first() == QLatin1String("release"))
        return;
    auto ledger = openLedger(server);
    QVERIFY(ledger);
    TLedgerRecord r = newRecord();
    QCOMPARE(ledger->reserve(r, 0x0100, 0x0100), TReserveStatus::Reserved);
    // Neither the URL nor who connects.
    const QString user = server.section(u'/', 2).section(u'@', 0, 0);
    const auto tellsNoConnection = [&user](const QByteArray& output) {
        return !output.contains("postgresql://") && !output.contains(user.toUtf8() + '@') &&
               !output.contains("\"" + user.toUtf8() + "\"");
    };
    if (arguments.first() == QLatin1String("report")) {
        const TRun run = netmodctl(arguments + QStringList{QStringLiteral("--ledger"), server});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QString shown =
            QJsonDocument::fromJson(run.out).object().value(QStringLiteral("ledger")).toString();
        QCOMPARE(shown, QStringLiteral("database %1 on 127.0.0.1").arg(server.section(u'/', -1)));
        QVERIFY2(tellsNoConnection(run.out), run.out.constData());
        return;
    }
    for (const QString& format : {QStringLiteral("json"), QStringLiteral("jsonl")}) {
        const QString file = FCase->filePath(QStringLiteral("out.") + format);
        const TRun run =
            netmodctl(arguments + QStringList{QStringLiteral("--format"), format,
                                              QStringLiteral("--ledger"), server, file});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QByteArray written = fileBytes(file);
        // jsonl: the header line.
        const QByteArray header =
            format == QLatin1String("json") ? written : written.split('\n').first();
        const QJsonObject origin =
            QJsonDocument::fromJson(header).object().value(QStringLiteral("ledger")).toObject();
        QCOMPARE(origin.value(QStringLiteral("engine")).toString(), QStringLiteral("postgresql"));
        QCOMPARE(origin.value(QStringLiteral("database")).toString(), server.section(u'/', -1));
        QCOMPARE(origin.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
        for (const QByteArray& output : {written, run.out})
            QVERIFY2(tellsNoConnection(output), output.constData());
    }
}

void tst_ULedgerCommands::outputsShowLocalTimeWithOffset()
{
    const QString spec = freshLedger(QStringLiteral("sqlite"));
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    TLedgerRecord r = newRecord();
    r.started = QDateTime(QDate(2026, 12, 15), QTime(20, 10, 5), Qt::UTC);
    QCOMPARE(ledger->reserve(r, 0x0100, 0x0100), TReserveStatus::Reserved);
    // Five and a half hours east of UTC: the next day there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("XST-5:30"));
    TRun run = netmodctl({QStringLiteral("export"), QStringLiteral("--format"),
                          QStringLiteral("json"), QStringLiteral("--ledger"), spec},
                         env);
    QCOMPARE(QJsonDocument::fromJson(run.out)
                 .object()
                 .value(QStringLiteral("records"))
                 .toArray()
                 .first()
                 .toObject()
                 .value(QStringLiteral("started"))
                 .toString(),
             QStringLiteral("2026-12-16T01:40:05+05:30"));
    run = netmodctl({QStringLiteral("export"), QStringLiteral("--ledger"), spec}, env);
    QVERIFY2(run.out.contains("\r\n1,2026-12-16 01:40:05,\"=\"\"+05:30\"\"\","),
             run.out.constData());
    // The day of a report is the local one; the database keeps UTC.
    run = netmodctl({QStringLiteral("report"), QStringLiteral("--json"), QStringLiteral("--since"),
                     QStringLiteral("2026-12-16"), QStringLiteral("--ledger"), spec},
                    env);
    const QJsonArray days =
        QJsonDocument::fromJson(run.out).object().value(QStringLiteral("by_day")).toArray();
    QCOMPARE(days.size(), 1);
    QCOMPARE(days.first().toObject().value(QStringLiteral("day")).toString(),
             QStringLiteral("2026-12-16"));
    QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
    raw.setDatabaseName(spec);
    QVERIFY(raw.open());
    {
        QSqlQuery q(raw);
        QVERIFY(q.exec(QStringLiteral("SELECT started FROM records")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("2026-12-15T20:10:05.000Z"));
    }
    raw.close();
    raw = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

QString tst_ULedgerCommands::ledgerWith(int count, const QString& text)
{
    const QString path = FCase->filePath(QStringLiteral("ledger.sqlite"));
    TLedgerAddress spec;
    spec.kind = TLedgerAddress::TKind::SQLite;
    spec.path = path;
    TLedger ledger;
    if (!ledger.open(spec))
        qFatal("%s", qPrintable(ledger.lastError()));
    for (int i = 0; i < count; ++i) {
        TLedgerRecord r;
        r.started = QDateTime::currentDateTimeUtc();
        r.station = text;
        r.port = QStringLiteral("/dev/") + text;
        r.operatorName = text;
        r.toolVersion = QStringLiteral("1.0");
        r.profileName = QStringLiteral("base.json");
        r.model = QStringLiteral("NM433");
        r.version = QStringLiteral("V1.2");
        r.netId = NetId;
        r.written = defaultParameters();
        if (ledger.reserve(r, 0x0100, 0xFFFF) != TReserveStatus::Reserved ||
            !ledger.complete(r.id, i + 1 == count ? TLedgerResult::Ok : TLedgerResult::Unknown,
                             text + QStringLiteral(" said the operator, at length"), r.written,
                             QDateTime::currentDateTimeUtc()))
            qFatal("%s", qPrintable(ledger.lastError()));
    }
    return path;
}

void tst_ULedgerCommands::savedFilesFailWithTheSystemsReason_data()
{
    QTest::addColumn<QStringList>("arguments"); // "<file>" is the file written
    QTest::addColumn<QByteArray>("old");        // empty: no file before
    QTest::addColumn<int>("records");           // enough for a file over the limit
    QTest::addColumn<QByteArray>("reason");     // empty: the system's, EFBIG's text
    const QStringList report{QStringLiteral("report"), QStringLiteral("--html"),
                             QStringLiteral("<file>")};
    const QStringList exportCsv{QStringLiteral("export"), QStringLiteral("<file>")};
    const QStringList exportJson{QStringLiteral("export"), QStringLiteral("--format"),
                                 QStringLiteral("json"), QStringLiteral("<file>")};
    const QStringList exportXlsx{QStringLiteral("export"), QStringLiteral("--format"),
                                 QStringLiteral("xlsx"), QStringLiteral("<file>")};
    QTest::newRow("report --html over a page")
        << report << QByteArray("<p>yesterday</p>") << 150 << QByteArray();
    QTest::newRow("report --html, a new page") << report << QByteArray() << 150 << QByteArray();
    QTest::newRow("export over a CSV")
        << exportCsv << QByteArray("id,started\r\n1,x\r\n") << 150 << QByteArray();
    QTest::newRow("export, a new CSV") << exportCsv << QByteArray() << 150 << QByteArray();
    QTest::newRow("export --format json over a file")
        << exportJson << QByteArray("{}") << 150 << QByteArray();
    // A workbook is compressed: more records. The spreadsheet library's own
    // files fill first, and it keeps no reason.
    QTest::newRow("export --format xlsx over a workbook")
        << exportXlsx << QByteArray("PK") << 800 << QByteArray("came out damaged");
}

// A full disk, as a file size limit: the command fails with the system's
// reason and leaves what was there.
void tst_ULedgerCommands::savedFilesFailWithTheSystemsReason()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, old);
    QFETCH(int, records);
    QFETCH(QByteArray, reason);
    if (reason.isEmpty())
        reason = std::strerror(EFBIG);
    const QString ledger = ledgerWith(records, QStringLiteral("station"));
    const QString path = FCase->filePath(QStringLiteral("out"));
    arguments.replaceInStrings(QStringLiteral("<file>"), path);
    arguments << QStringLiteral("--ledger") << ledger;
    // Without a limit the file is larger than the limit, or the limit proves nothing.
    TRun r = netmodctl(arguments);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(QFileInfo(path).size() > qint64(FileSizeLimit),
             qPrintable(QString::number(QFileInfo(path).size())));
    QVERIFY(QFile::remove(path));
    if (!old.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    r = netmodctl(arguments, QProcessEnvironment::systemEnvironment(), {}, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{FileSizeLimit, FileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(reason), r.err.constData());
    QVERIFY2(r.err.contains("the file is unchanged"), r.err.constData());
    QVERIFY(r.out.isEmpty());
    // Nothing new beside the ledger: no half file, no temporary one left.
    QStringList expected{QStringLiteral("ledger.sqlite")};
    if (!old.isEmpty())
        expected << QStringLiteral("out");
    QStringList files = QDir(FCase->path()).entryList(QDir::Files | QDir::Hidden);
    files.removeIf([](const QString& name) { return name.startsWith("ledger.sqlite-"); });
    QCOMPARE(files, expected);
    if (!old.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
    }
}

void tst_ULedgerCommands::specialTargetsRefused_data()
{
    QTest::addColumn<QStringList>("arguments"); // "<file>" is the target
    QTest::addColumn<QString>("target");        // fifo, directory, or a path
    const std::pair<const char*, QStringList> commands[] = {
        {"report", {QStringLiteral("report"), QStringLiteral("--html"), QStringLiteral("<file>")}},
        {"export", {QStringLiteral("export"), QStringLiteral("<file>")}},
        {"export xlsx",
         {QStringLiteral("export"), QStringLiteral("--format"), QStringLiteral("xlsx"),
          QStringLiteral("<file>")}},
    };
    for (const auto& [name, arguments] : commands) {
        QTest::addRow("%s to a FIFO", name) << arguments << "fifo";
        QTest::addRow("%s to a directory", name) << arguments << "directory";
        QTest::addRow("%s to /dev/null", name) << arguments << "/dev/null";
    }
}

// Saving renames a new file over the target, which would turn a FIFO or a
// device (as root, /dev/null itself) into a regular file.
void tst_ULedgerCommands::specialTargetsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, target);
    const QString ledger = ledgerWith(2, QStringLiteral("station"));
    QString path = target;
    if (target == QLatin1String("fifo")) {
        path = FCase->filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (target == QLatin1String("directory")) {
        path = FCase->filePath(QStringLiteral("directory"));
        QVERIFY(QDir().mkdir(path));
    }
    struct stat before = {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);
    arguments.replaceInStrings(QStringLiteral("<file>"), path);
    const TRun r = netmodctl(arguments << QStringLiteral("--ledger") << ledger);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("not a regular file"), r.err.constData());
    struct stat after = {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
}

void tst_ULedgerCommands::resultsThatDoNotReachStdout_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("report") << QStringList{QStringLiteral("report")};
    QTest::newRow("report --json")
        << QStringList{QStringLiteral("report"), QStringLiteral("--json")};
    QTest::newRow("export") << QStringList{QStringLiteral("export")};
    QTest::newRow("export --json")
        << QStringList{QStringLiteral("export"), QStringLiteral("--json")};
    QTest::newRow("release") << QStringList{
        QStringLiteral("release"),   QStringLiteral("--net-id"),  QStringLiteral("1E5"),
        QStringLiteral("--node-id"), QStringLiteral("100"),       QStringLiteral("--reason"),
        QStringLiteral("r"),         QStringLiteral("--scrapped")};
    QTest::newRow("history") << QStringList{QStringLiteral("history"), QStringLiteral("--net-id"),
                                            QStringLiteral("1E5"), QStringLiteral("--node-id"),
                                            QStringLiteral("100")};
}

void tst_ULedgerCommands::resultsThatDoNotReachStdout()
{
    QFETCH(QStringList, arguments);
    const QString ledger = ledgerWith(2, QStringLiteral("station"));
    arguments << QStringLiteral("--ledger") << ledger;
    const TRun r = netmodctl(arguments, QProcessEnvironment::systemEnvironment(), {}, [] {
        const int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0)
            ::_exit(99);
    });
    QCOMPARE(r.exitCode, 7);
    QVERIFY2(r.err.contains(QByteArray("the results could not be written to stdout: ") +
                            std::strerror(ENOSPC)),
             r.err.constData());
}

void tst_ULedgerCommands::personTextEscaped_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("json");
    const QStringList release{QStringLiteral("release"),  QStringLiteral("--scrapped"),
                              QStringLiteral("--reason"), Hostile,
                              QStringLiteral("--net-id"), QStringLiteral("1E5"),
                              QStringLiteral("--node-id")};
    const QStringList history{QStringLiteral("history"), QStringLiteral("--net-id"),
                              QStringLiteral("1E5"), QStringLiteral("--node-id"),
                              QStringLiteral("100")};
    QTest::newRow("report") << QStringList{QStringLiteral("report")} << 0 << false;
    QTest::newRow("report --html")
        << QStringList{QStringLiteral("report"), QStringLiteral("--html"), QStringLiteral("<file>")}
        << 0 << false;
    QTest::newRow("export CSV to stdout") << QStringList{QStringLiteral("export")} << 0 << false;
    QTest::newRow("export CSV to a file")
        << QStringList{QStringLiteral("export"), QStringLiteral("<file>")} << 0 << false;
    QTest::newRow("release of an unknown record")
        << (QStringList(release) << QStringLiteral("100")) << 0 << false;
    QTest::newRow("release refused: an ok record")
        << (QStringList(release) << QStringLiteral("102")) << 2 << false;
    QTest::newRow("history by NODE ID") << history << 0 << false;
    QTest::newRow("report --json")
        << QStringList{QStringLiteral("report"), QStringLiteral("--json")} << 0 << true;
    QTest::newRow("history --json")
        << (QStringList(history) << QStringLiteral("--json")) << 0 << true;
    QTest::newRow("export --json")
        << QStringList{QStringLiteral("export"), QStringLiteral("--json")} << 0 << true;
}

// Station, operator, port and message text reaches a terminal, a page or a CSV
// cell escaped as module text is; JSON holds it as it is.
void tst_ULedgerCommands::personTextEscaped()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(bool, json);
    const QString ledger = ledgerWith(3, Hostile);
    const QString file = FCase->filePath(QStringLiteral("out"));
    arguments.replaceInStrings(QStringLiteral("<file>"), file);
    const TRun r = netmodctl(arguments << QStringLiteral("--ledger") << ledger);
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(drivesNoTerminal(r.out), r.out.constData());
    QVERIFY2(drivesNoTerminal(r.err), r.err.constData());
    QByteArray shown = r.out + r.err;
    if (QFile::exists(file)) {
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        shown = written.readAll();
        QVERIFY2(drivesNoTerminal(shown), shown.constData());
    }
    if (!json) {
        QVERIFY2(shown.contains(HostileEscaped), shown.constData());
        return;
    }
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    const QJsonArray records =
        o.value(o.contains(QStringLiteral("records")) ? QStringLiteral("records")
                                                      : QStringLiteral("reserved"))
            .toArray();
    QVERIFY(!records.isEmpty());
    for (const char* key : {"station", "operator"})
        QCOMPARE(records.first().toObject().value(QLatin1String(key)).toString(), Hostile);
}

void tst_ULedgerCommands::releaseRefusals_data()
{
    // After "release --net-id 1E5"; a ledger of 0100 ok, 0101 unknown, 0102
    // pending, 0103 unverified of unit SN-3.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("error"); // a part of it
    const QString n = QStringLiteral("--node-id"), r = QStringLiteral("--reason"),
                  s = QStringLiteral("--scrapped"), c = QStringLiteral("--check");
    const QString bothWays = QStringLiteral("give --check -p PORT, or give --scrapped");
    QTest::newRow("no reason") << QStringList{n, "101", s} << 2 << "usage"
                               << "--reason TEXT is required";
    QTest::newRow("a blank reason") << QStringList{n, "101", r, "  ", s} << 2 << "usage"
                                    << "--reason TEXT is required";
    QTest::newRow("a blank operator")
        << QStringList{n, "101", r, "lost", s, "--operator", ""} << 2 << "usage"
        << "--operator: give a name";
    QTest::newRow("a NODE ID no record holds")
        << QStringList{n, "1FF", r, "typo", s} << 8 << "nothing-held"
        << "no record holds NODE ID 01FF of NET ID 000001E5";
    QTest::newRow("an ok record") << QStringList{n, "100", r, "lost", s} << 2 << "held"
                                  << "held by ok record";
    QTest::newRow("unknown, neither way")
        << QStringList{n, "101", r, "lost"} << 2 << "held" << bothWays;
    QTest::newRow("unverified, neither way")
        << QStringList{n, "103", r, "lost"} << 2 << "held" << bothWays;
    QTest::newRow("pending without --force") << QStringList{n, "102", r, "lost", s} << 2 << "held"
                                             << "--force frees it";
    QTest::newRow("pending with --force, neither way")
        << QStringList{n, "102", r, "lost", "--force"} << 2 << "held" << bothWays;
    QTest::newRow("both ways") << QStringList{n, "101", r, "lost", s, c, "-p", "COM9"} << 2
                               << "usage"
                               << "not both";
    QTest::newRow("--unit without --check")
        << QStringList{n, "103", r, "lost", s, "--unit", "SN-3"} << 2 << "usage"
        << "--unit goes with --check";
    QTest::newRow("--check without a port") << QStringList{n, "101", r, "lost", c} << 2 << "usage"
                                            << "give -p PORT";
    QTest::newRow("--check, another unit")
        << QStringList{n, "103", r, "lost", c, "-p", "COM9", "--unit", "SN-4"} << 2 << "held"
        << "record 4 is of unit SN-3";
    QTest::newRow("--check, no unit for a unit's record")
        << QStringList{n, "103", r, "lost", c, "-p", "COM9"} << 2 << "held"
        << "record 4 is of unit SN-3";
}

// A refused release changes nothing in the ledger and says why, in text and
// JSON alike; none of these gets as far as a module.
void tst_ULedgerCommands::releaseRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    QFETCH(QString, error);
    const QString spec = freshLedger(QStringLiteral("sqlite"));
    {
        auto ledger = openLedger(spec);
        QVERIFY(ledger);
        const TLedgerResult results[] = {TLedgerResult::Ok, TLedgerResult::Unknown,
                                         TLedgerResult::Pending, TLedgerResult::Unverified};
        for (const TLedgerResult result : results) {
            TLedgerRecord r = newRecord();
            if (result == TLedgerResult::Unverified)
                r.unitId = QStringLiteral("SN-3");
            QCOMPARE(ledger->reserve(r, 0x0100, 0x01FF), TReserveStatus::Reserved);
            if (result != TLedgerResult::Pending)
                QVERIFY(ledger->complete(r.id, result, {}, std::nullopt,
                                         QDateTime::currentDateTimeUtc()));
        }
    }
    const QJsonArray before = exported(spec).value(QStringLiteral("records")).toArray();
    QCOMPARE(before.size(), 4);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("NETMODCTL_PORT"));
    for (const bool json : {false, true}) {
        QStringList command{QStringLiteral("release"), QStringLiteral("--net-id"),
                            QStringLiteral("1E5")};
        command << arguments << QStringLiteral("--ledger") << spec;
        if (json)
            command << QStringLiteral("--json");
        const TRun run = netmodctl(command, env);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(error.toUtf8()), run.err.constData());
        if (json) {
            const QJsonObject o = QJsonDocument::fromJson(run.out).object();
            QCOMPARE(o.value(QStringLiteral("result")).toString(), result);
            QVERIFY2(o.value(QStringLiteral("error")).toString().contains(error),
                     run.out.constData());
        } else {
            QVERIFY2(run.out.isEmpty(), run.out.constData());
        }
    }
    QCOMPARE(exported(spec).value(QStringLiteral("records")).toArray(), before);
}

// What a release stores is read back as data by history, export and report,
// on both engines; history lists a unit's and a NODE ID's records oldest first.
void tst_ULedgerCommands::historyAndReleaseRead()
{
    QFETCH(QString, engine);
    const QString spec = freshLedger(engine);
    auto ledger = openLedger(spec);
    QVERIFY(ledger);
    const auto reserve = [&](const QString& unit, TLedgerResult result) {
        TLedgerRecord r = newRecord();
        r.unitId = unit;
        if (ledger->reserve(r, 0x0100, 0x01FF) != TReserveStatus::Reserved ||
            !ledger->complete(r.id, result, {}, std::nullopt, QDateTime::currentDateTimeUtc()))
            qWarning("%s", qPrintable(ledger->lastError()));
        return r.nodeId;
    };
    QCOMPARE(reserve(QStringLiteral("SN-1"), TLedgerResult::Unknown), quint16(0x0100));
    const QString reason = QStringLiteral("fell off the bench, \"crushed\"");
    const TRun released =
        netmodctl({QStringLiteral("release"), QStringLiteral("--net-id"), QStringLiteral("1E5"),
                   QStringLiteral("--node-id"), QStringLiteral("100"), QStringLiteral("--reason"),
                   reason, QStringLiteral("--operator"), QStringLiteral("Kim"),
                   QStringLiteral("--scrapped"), QStringLiteral("--ledger"), spec});
    QVERIFY2(released.exitCode == 0, released.err.constData());
    QVERIFY2(released.out.startsWith("Released NODE ID 0100 of NET ID 000001E5: Kim states its "
                                     "module was destroyed or reset.\n"),
             released.out.constData());
    // The freed NODE ID goes to the next unit; the first unit gets another.
    QCOMPARE(reserve(QStringLiteral("SN-2"), TLedgerResult::Ok), quint16(0x0100));
    QCOMPARE(reserve(QStringLiteral("SN-1"), TLedgerResult::Ok), quint16(0x0101));

    const auto history = [&spec](const QStringList& what) {
        const TRun run = netmodctl(QStringList{QStringLiteral("history"), QStringLiteral("--json"),
                                               QStringLiteral("--ledger"), spec} +
                                   what);
        if (run.exitCode != 0)
            qWarning("history: %s", run.err.constData());
        QStringList seen;
        for (const QJsonValue r :
             QJsonDocument::fromJson(run.out).object().value(QStringLiteral("records")).toArray())
            seen << QStringLiteral("%1 %2 %3")
                        .arg(r[QStringLiteral("node_id")].toString(),
                             r[QStringLiteral("unit_id")].toString(),
                             r[QStringLiteral("result")].toString());
        return seen;
    };
    QCOMPARE(history({QStringLiteral("SN-1")}),
             (QStringList{"0100 SN-1 released", "0101 SN-1 ok"}));
    QCOMPARE(history({QStringLiteral("--net-id"), QStringLiteral("1E5"),
                      QStringLiteral("--node-id"), QStringLiteral("0100")}),
             (QStringList{"0100 SN-1 released", "0100 SN-2 ok"}));
    QCOMPARE(history({QStringLiteral("SN-9")}), QStringList());
    QCOMPARE(history({QStringLiteral("--net-id"), QStringLiteral("1E6"),
                      QStringLiteral("--node-id"), QStringLiteral("0100")}),
             QStringList());

    // As text: the unit and the release under the record.
    const TRun text = netmodctl(
        {QStringLiteral("history"), QStringLiteral("SN-1"), QStringLiteral("--ledger"), spec});
    QCOMPARE(text.exitCode, 0);
    QVERIFY2(text.out.startsWith("Records of unit SN-1, oldest first: 2\n"), text.out.constData());
    QVERIFY2(text.out.contains("    unit SN-1\n"), text.out.constData());
    QVERIFY2(QString::fromUtf8(text.out).contains(QRegularExpression(
                 QStringLiteral("\n    released \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                "[+-]\\d\\d:\\d\\d by Kim \\(scrapped, was unknown\\): fell "
                                "off the bench, \"crushed\"\n"))),
             text.out.constData());

    // Export as JSON and CSV, and the report's list of releases.
    const QJsonObject release = exported(spec)
                                    .value(QStringLiteral("records"))
                                    .toArray()
                                    .first()
                                    .toObject()
                                    .value(QStringLiteral("release"))
                                    .toObject();
    QCOMPARE(release.value(QStringLiteral("by")).toString(), QStringLiteral("Kim"));
    QCOMPARE(release.value(QStringLiteral("reason")).toString(), reason);
    QCOMPARE(release.value(QStringLiteral("how")).toString(), QStringLiteral("scrapped"));
    QCOMPARE(release.value(QStringLiteral("was")).toString(), QStringLiteral("unknown"));
    const QDateTime at =
        QDateTime::fromString(release.value(QStringLiteral("at")).toString(), Qt::ISODate);
    QVERIFY(at.isValid());
    QVERIFY2(qAbs(at.secsTo(QDateTime::currentDateTimeUtc())) < 600, qPrintable(at.toString()));

    const QString csv = FCase->filePath(QStringLiteral("records.csv"));
    QCOMPARE(netmodctl({QStringLiteral("export"), csv, QStringLiteral("--ledger"), spec}).exitCode,
             0);
    const QList<QList<QByteArray>> rows = csvreader::csvRows(fileBytes(csv));
    QCOMPARE(rows.size(), 4);
    const auto cell = [&](int row, const char* name) {
        return QString::fromUtf8(rows[row].value(rows[0].indexOf(QByteArray(name))));
    };
    QCOMPARE(cell(1, "released_by"), QStringLiteral("Kim"));
    QCOMPARE(cell(1, "release_reason"), reason);
    QCOMPARE(cell(1, "release_how"), QStringLiteral("scrapped"));
    QCOMPARE(cell(1, "released_from"), QStringLiteral("unknown"));
    QCOMPARE(cell(1, "released_at"),
             at.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(cell(2, "released_by"), QString());
    QCOMPARE(cell(2, "release_how"), QString());

    const TRun report = netmodctl(
        {QStringLiteral("report"), QStringLiteral("--json"), QStringLiteral("--ledger"), spec});
    const QJsonArray releases =
        QJsonDocument::fromJson(report.out).object().value(QStringLiteral("releases")).toArray();
    QCOMPARE(releases.size(), 1);
    QCOMPARE(releases.first()[QStringLiteral("node_id")].toString(), QStringLiteral("0100"));
    QCOMPARE(releases.first()[QStringLiteral("unit_id")].toString(), QStringLiteral("SN-1"));
    QCOMPARE(releases.first()[QStringLiteral("release")].toObject(), release);
    const TRun reportText = netmodctl({QStringLiteral("report"), QStringLiteral("--ledger"), spec});
    QVERIFY2(reportText.out.contains("\nReleased by a person: 1\n  000001E5 0100  record 1  "
                                     "released "),
             reportText.out.constData());
    QVERIFY2(reportText.out.contains(" by Kim (scrapped, was unknown): fell off the bench"),
             reportText.out.constData());
    const QString page = FCase->filePath(QStringLiteral("report.html"));
    QCOMPARE(netmodctl({QStringLiteral("report"), QStringLiteral("--html"), page,
                        QStringLiteral("--ledger"), spec})
                 .exitCode,
             0);
    const QByteArray html = fileBytes(page);
    QVERIFY2(html.contains("<h2>Released by a person</h2>"), html.constData());
    for (const char* cell : {"<td>SN-1</td>", "<td>Kim</td>", "<td>scrapped</td>",
                             "<td>unknown</td>", "<td>fell off the bench, "})
        QVERIFY2(html.contains(cell), cell);
}

QTEST_GUILESS_MAIN(tst_ULedgerCommands)
#include "tst_ULedgerCommands.moc"
