// The ledger's commands (release, report, export) as a user runs them: the
// real netmodctl against a SQLite ledger the test fills, with hostile text in
// the records and hostile places to write to.
#include "ledger/ULedger.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 NetId = 0x000001E5;

struct TRun
{
    int exitCode = -1;
    QByteArray out, err;
};

TRun netmodctl(const QStringList& arguments, const std::function<void()>& childSetup = {})
{
    QProcess p;
    if (childSetup)
        p.setChildProcessModifier(childSetup);
    p.start(QStringLiteral(NETMODCTL_PATH), arguments);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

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

// A write limit for netmodctl's files, as a full disk would set one. Big enough
// for SQLite's shared memory beside the ledger, which even a reader maps.
const rlim_t FileSizeLimit = 40000;

} // namespace

class tst_ULedgerCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void savedFilesFailWithTheSystemsReason_data();
    void savedFilesFailWithTheSystemsReason();
    void specialTargetsRefused_data();
    void specialTargetsRefused();
    void resultsThatDoNotReachStdout_data();
    void resultsThatDoNotReachStdout();
    void personTextEscaped_data();
    void personTextEscaped();

private:
    // A ledger of `count` unknown records, each holding a NODE ID, with
    // `text` as every person's text and message; the last record is ok.
    QString ledgerWith(int count, const QString& text);
    std::unique_ptr<QTemporaryDir> FDir;
};

void tst_ULedgerCommands::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(FDir->isValid());
}

QString tst_ULedgerCommands::ledgerWith(int count, const QString& text)
{
    const QString path = FDir->filePath(QStringLiteral("ledger.sqlite"));
    TLedgerSpec spec;
    spec.kind = TLedgerSpec::TKind::SQLite;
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
    const QStringList report{QStringLiteral("report"), QStringLiteral("--html"),
                             QStringLiteral("<file>")};
    const QStringList exportCsv{QStringLiteral("export"), QStringLiteral("<file>")};
    const QStringList exportJson{QStringLiteral("export"), QStringLiteral("--format"),
                                 QStringLiteral("json"), QStringLiteral("<file>")};
    QTest::newRow("report --html over a page") << report << QByteArray("<p>yesterday</p>");
    QTest::newRow("report --html, a new page") << report << QByteArray();
    QTest::newRow("export over a CSV") << exportCsv << QByteArray("id,started\r\n1,x\r\n");
    QTest::newRow("export, a new CSV") << exportCsv << QByteArray();
    QTest::newRow("export --format json over a file") << exportJson << QByteArray("{}");
}

// A full disk, as a file size limit: the command fails with the system's
// reason and leaves what was there.
void tst_ULedgerCommands::savedFilesFailWithTheSystemsReason()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, old);
    const QString ledger = ledgerWith(150, QStringLiteral("station"));
    const QString path = FDir->filePath(QStringLiteral("out"));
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
    r = netmodctl(arguments, [] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{FileSizeLimit, FileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(std::strerror(EFBIG)), r.err.constData());
    QVERIFY2(r.err.contains("the file is unchanged"), r.err.constData());
    QVERIFY(r.out.isEmpty());
    // Nothing new beside the ledger: no half file, no temporary one left.
    QStringList expected{QStringLiteral("ledger.sqlite")};
    if (!old.isEmpty())
        expected << QStringLiteral("out");
    QStringList files = QDir(FDir->path()).entryList(QDir::Files | QDir::Hidden);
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
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("target"); // fifo, directory, or a path
    for (const char* command : {"report", "export"}) {
        QTest::addRow("%s to a FIFO", command) << command << "fifo";
        QTest::addRow("%s to a directory", command) << command << "directory";
        QTest::addRow("%s to /dev/null", command) << command << "/dev/null";
    }
}

// Saving renames a new file over the target, which would turn a FIFO or a
// device (as root, /dev/null itself) into a regular file.
void tst_ULedgerCommands::specialTargetsRefused()
{
    QFETCH(QString, command);
    QFETCH(QString, target);
    const QString ledger = ledgerWith(2, QStringLiteral("station"));
    QString path = target;
    if (target == QLatin1String("fifo")) {
        path = FDir->filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (target == QLatin1String("directory")) {
        path = FDir->filePath(QStringLiteral("directory"));
        QVERIFY(QDir().mkdir(path));
    }
    struct stat before = {};
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &before), 0);
    const QStringList arguments =
        command == QLatin1String("report")
            ? QStringList{command, QStringLiteral("--html"), path, QStringLiteral("--ledger"),
                          ledger}
            : QStringList{command, path, QStringLiteral("--ledger"), ledger};
    const TRun r = netmodctl(arguments);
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
    QTest::newRow("release") << QStringList{QStringLiteral("release"), QStringLiteral("--net-id"),
                                            QStringLiteral("1E5"), QStringLiteral("--node-id"),
                                            QStringLiteral("100")};
}

void tst_ULedgerCommands::resultsThatDoNotReachStdout()
{
    QFETCH(QStringList, arguments);
    const QString ledger = ledgerWith(2, QStringLiteral("station"));
    const TRun r = netmodctl(arguments << QStringLiteral("--ledger") << ledger, [] {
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
    const QStringList release{QStringLiteral("release"), QStringLiteral("--net-id"),
                              QStringLiteral("1E5"), QStringLiteral("--node-id")};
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
    QTest::newRow("report --json")
        << QStringList{QStringLiteral("report"), QStringLiteral("--json")} << 0 << true;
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
    const QString file = FDir->filePath(QStringLiteral("out"));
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

QTEST_GUILESS_MAIN(tst_ULedgerCommands)
#include "tst_ULedgerCommands.moc"
