// netmodctl serve: the floor view as a browser sees it. The page is read in
// headless Chromium, driven over its DevTools pipe, while records arrive.
#include "TLedgerFixture.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace ledgerfixture;

namespace {

// Far above what a loaded machine takes, far below "never".
const int WaitMs = 30000;

// Names a person might type that a careless page would run.
const QString HostileStation = QStringLiteral("<img src=x onerror=\"document.title='run'\">");
// It begins by closing a quoted attribute and its tag, so it also catches a page that puts a name
// into an attribute. Like the station name it would set the title to "run", which
// pageFollowsTheFloor checks for.
const QString HostileUnit = QStringLiteral("\"><script>document.title='run'</script>");

// Headless Chromium, told what to do over --remote-debugging-pipe: JSON
// messages ending in NUL, in on fd 3, out on fd 4.
class TChromium : public QObject
{
public:
    bool start(const QString& profileDir)
    {
        int toBrowser[2], fromBrowser[2];
        if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0)
            return false;
        // Runs in the child between fork and exec. Both pipes are close-on-exec, so the browser
        // gets its two ends only as the copies dup2 makes on 3 and 4, which do not carry that
        // flag.
        FProcess.setChildProcessModifier([in = toBrowser[0], out = fromBrowser[1]] {
            ::dup2(in, 3);
            ::dup2(out, 4);
        });
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.setStandardErrorFile(QProcess::nullDevice());
        FProcess.start(QStringLiteral("chromium"),
                       {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                        QStringLiteral("--disable-gpu"), QStringLiteral("--no-first-run"),
                        QStringLiteral("--disable-dev-shm-usage"),
                        QStringLiteral("--remote-debugging-pipe"),
                        QStringLiteral("--user-data-dir=") + profileDir,
                        QStringLiteral("about:blank")});
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        // The child's ends are closed here by now. Had this process kept the write end of
        // fromBrowser, readReplies would not see end of file when the browser exits.
        FOut = toBrowser[1];
        FIn = fromBrowser[0];
        FNotifier = std::make_unique<QSocketNotifier>(FIn, QSocketNotifier::Read);
        connect(FNotifier.get(), &QSocketNotifier::activated, this, &TChromium::readReplies);
        return FProcess.waitForStarted();
    }
    ~TChromium() override
    {
        // The browser is killed and waited for before the pipe goes, so it no longer uses its
        // profile directory when the caller removes that.
        FProcess.kill();
        FProcess.waitForFinished();
        if (FOut >= 0) {
            ::close(FOut);
            ::close(FIn);
        }
    }
    // The reply's result; empty when none came in time or it was an error.
    QJsonObject call(const QString& method, const QJsonObject& params = {},
                     const QString& session = {})
    {
        // Ids count up from 1 across all sessions, so a reply that comes after its call gave up
        // stays in FReplies under an old id and is not taken for a later answer.
        QJsonObject message{{"id", ++FLastId}, {"method", method}, {"params", params}};
        if (!session.isEmpty())
            message.insert(QStringLiteral("sessionId"), session);
        // NUL can end a message because JSON text holds no raw NUL: one inside a string is written
        // as an escape.
        const QByteArray bytes = QJsonDocument(message).toJson(QJsonDocument::Compact) + '\0';
        if (::write(FOut, bytes.constData(), size_t(bytes.size())) != bytes.size())
            return {};
        QDeadlineTimer deadline(WaitMs);
        // qWait runs the event loop, and that is what lets the notifier call readReplies and fill
        // FReplies. A plain sleep here would wait out the whole deadline.
        while (!FReplies.contains(FLastId) && !deadline.hasExpired())
            QTest::qWait(20);
        // An error reply has no "result" member, and a missing reply is an empty object, so both
        // end as the same empty result.
        return FReplies.take(FLastId).value(QStringLiteral("result")).toObject();
    }
    // A page at `url`, as a session to evaluate in.
    QString open(const QString& url)
    {
        // A failure at either step comes out as an empty session: without a target id there is
        // nothing to attach to. Callers must check for it, since call() leaves an empty session
        // out of the message and so addresses the browser, not a page.
        const QString target =
            call(QStringLiteral("Target.createTarget"), {{"url", url}})["targetId"].toString();
        return call(QStringLiteral("Target.attachToTarget"), {{"targetId", target}, {"flatten", true}})
            ["sessionId"]
            .toString();
    }
    QJsonValue evaluate(const QString& session, const QString& expression)
    {
        // There are two nested "result" objects: call() strips the protocol's, and this one
        // describes the value. On failure the value is undefined, which toString() turns into an
        // empty string, so a polling caller simply tries again.
        return call(QStringLiteral("Runtime.evaluate"),
                    {{"expression", expression}, {"returnByValue", true}}, session)["result"]
            .toObject()
            .value(QStringLiteral("value"));
    }

private:
    void readReplies()
    {
        char buf[65536];
        const ssize_t n = ::read(FIn, buf, sizeof buf);
        if (n <= 0) {
            // At end of file the descriptor stays readable, so an enabled notifier would fire
            // without end.
            FNotifier->setEnabled(false);
            return;
        }
        FBuffer.append(buf, n);
        // One read may bring several messages or part of one. With "{a}", NUL, "{b" in the buffer,
        // the first is taken out and "{b" waits for the next read.
        for (qsizetype end; (end = FBuffer.indexOf('\0')) >= 0;) {
            const QJsonObject reply = QJsonDocument::fromJson(FBuffer.left(end)).object();
            FBuffer.remove(0, end + 1);
            // Messages without an id are events the browser sends unasked; no call waits for them,
            // so they are dropped.
            if (reply.contains(QStringLiteral("id")))
                FReplies.insert(reply["id"].toInt(), reply);
        }
    }

    QProcess FProcess;
    // Both are set together in start(), so the destructor tests just one of them to know whether
    // there is a pipe to close.
    int FOut = -1, FIn = -1;
    std::unique_ptr<QSocketNotifier> FNotifier;
    QByteArray FBuffer;
    QMap<int, QJsonObject> FReplies;
    int FLastId = 0;
};

} // namespace

class tst_UServe : public QObject, private TLedgerFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void servesOnlyWhatItShould_data();
    void servesOnlyWhatItShould();
    void pageFollowsTheFloor();

private:
    // A record of `station` as a line leaves it.
    bool addRecord(const QString& station, TLedgerResult result, const QString& unit = {});
    bool startServe();
    QNetworkReply* request(const QByteArray& verb, const QString& path);

    QString FLedgerSpec;
    std::unique_ptr<TLedger> FLedger;
    std::unique_ptr<QProcess> FServe;
    QString FUrl;
    QNetworkAccessManager FNetwork;
};

void tst_UServe::initTestCase()
{
    QVERIFY(FDir.isValid());
}

// Runs before each data row, so a row never sees another's records. The order counts: reserving
// starts at 0100, so B's unknown record is the one servesOnlyWhatItShould expects at 0101.
void tst_UServe::init()
{
    FLedgerSpec = freshLedger(QStringLiteral("sqlite"));
    FLedger = openLedger(FLedgerSpec);
    QVERIFY(FLedger);
    QVERIFY(addRecord(HostileStation, TLedgerResult::Ok, HostileUnit));
    QVERIFY(addRecord(QStringLiteral("B"), TLedgerResult::Unknown));
    QVERIFY(startServe());
}

void tst_UServe::cleanup()
{
    // cleanup also runs after an init that failed early, when no server was started.
    if (FServe) {
        FServe->terminate();
        FServe->waitForFinished();
    }
    FServe.reset();
    FLedger.reset();
}

bool tst_UServe::addRecord(const QString& station, TLedgerResult result, const QString& unit)
{
    // The same two steps a line takes, reserve and then complete; complete needs the id that the
    // reservation leaves in the record.
    TLedgerRecord r = newRecord(station);
    r.unitId = unit;
    if (FLedger->reserve(r, 0x0100, 0x01FF) != TReserveStatus::Reserved)
        return false;
    return FLedger->complete(r.id, result, QStringLiteral("as the line leaves it"), r.written,
                             QDateTime::currentDateTimeUtc());
}

// Port 0 lets the system pick a free port, so the address is known only from what serve prints on
// standard error.
bool tst_UServe::startServe()
{
    FServe = std::make_unique<QProcess>();
    FServe->start(QStringLiteral(NETMODCTL_PATH),
                  {QStringLiteral("serve"), QStringLiteral("--ledger"), FLedgerSpec,
                   QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    // The slash and space after the digits show that the port has arrived whole: a chunk ending in
    // ":45" does not match yet. The captured part keeps the slash, so request() can append a bare
    // file name.
    static const QRegularExpression url(QStringLiteral("(http://127\\.0\\.0\\.1:\\d+/) "));
    QByteArray err;
    QDeadlineTimer deadline(WaitMs);
    while (!deadline.hasExpired() && FServe->state() != QProcess::NotRunning) {
        // This waits on standard output, the current read channel, so text on standard error need
        // not end it. The short slice keeps that text from lying unread for long.
        FServe->waitForReadyRead(100);
        // Collected over the rounds, because the address may arrive split, and because the warning
        // below shows all of it if serve exits.
        err += FServe->readAllStandardError();
        if (const QRegularExpressionMatch m = url.match(QString::fromUtf8(err)); m.hasMatch()) {
            FUrl = m.captured(1);
            return true;
        }
    }
    qWarning("serve: %s", err.constData());
    return false;
}

QNetworkReply* tst_UServe::request(const QByteArray& verb, const QString& path)
{
    QNetworkReply* reply =
        FNetwork.sendCustomRequest(QNetworkRequest(QUrl(FUrl + path)), verb, QByteArray("{}"));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A reply that is already finished will not signal again, and waiting for it would cost the
    // full WaitMs.
    if (!reply->isFinished())
        finished.wait(WaitMs);
    // The reply lives until the event loop next handles deferred deletes, so callers must read it
    // before they wait for anything else.
    reply->deleteLater();
    return reply;
}

void tst_UServe::servesOnlyWhatItShould_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::newRow("the page") << QByteArray("GET") << "" << 200 << QByteArray("text/html");
    QTest::newRow("its script") << QByteArray("GET") << "floor.js" << 200
                                << QByteArray("text/javascript");
    QTest::newRow("the floor as JSON")
        << QByteArray("GET") << "floor.json" << 200 << QByteArray("application/json");
    QTest::newRow("nothing else") << QByteArray("GET") << "ledger.sqlite" << 404 << QByteArray();
    QTest::newRow("no writing") << QByteArray("POST") << "floor.json" << 404 << QByteArray();
    QTest::newRow("no deleting") << QByteArray("DELETE") << "floor.json" << 404 << QByteArray();
}

// Read-only, its page guarded, its JSON the records as they are.
void tst_UServe::servesOnlyWhatItShould()
{
    QFETCH(QByteArray, verb);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QNetworkReply* reply = request(verb, path);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    // The refused rows carry an empty type, and only their status is checked.
    if (status != 200)
        return;
    // Only the start is compared, so a charset after the type is allowed.
    QVERIFY2(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().startsWith(type),
             reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().constData());
    // Under this policy the browser loads scripts from the server itself and refuses inline ones,
    // a second barrier behind the page's own handling of names.
    QVERIFY(reply->rawHeader("Content-Security-Policy").startsWith("default-src 'self'"));
    if (path != QLatin1String("floor.json"))
        return;
    const QJsonObject floor = QJsonDocument::fromJson(reply->readAll()).object();
    const QJsonArray stations = floor["stations"].toArray();
    QCOMPARE(stations.size(), 2);
    const QJsonObject hostile = stations.first().toObject(); // by name: "<" before "B"
    QCOMPARE(hostile["station"].toString(), HostileStation);
    QCOMPARE(hostile["modules"].toInt(), 1);
    QCOMPARE(hostile["ok"].toInt(), 1);
    QCOMPARE(hostile["yield_percent"].toDouble(), 100.0);
    // JSON carries the name unchanged; showing it as text is left to the page, which
    // pageFollowsTheFloor checks.
    QCOMPARE(hostile["last"].toArray().first()["unit_id"].toString(), HostileUnit);
    const QJsonArray todo = floor["todo"].toArray();
    QCOMPARE(todo.size(), 1);
    QCOMPARE(todo.first()["result"].toString(), QStringLiteral("unknown"));
    QCOMPARE(todo.first()["node_id"].toString(), QStringLiteral("0101"));
    QVERIFY(!QJsonDocument(floor).toJson().contains("postgresql://"));
}

// The page, open in a browser, shows a record made after it opened within
// seconds, and shows hostile names as text.
void tst_UServe::pageFollowsTheFloor()
{
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        QFAIL("chromium is not installed (scripts/install-deps.sh test installs it)");
    QTemporaryDir profile;
    // Declared after the profile, so it is destroyed first and the directory is removed once the
    // browser has ended.
    TChromium browser;
    QVERIFY(browser.start(profile.path()));
    const QString page = browser.open(FUrl);
    QVERIFY(!page.isEmpty());
    const QString text = QStringLiteral("document.body.innerText");
    // Polled, as the records may appear after the page has loaded. innerText is the rendered text:
    // markup shows up in it only if it was inserted as text, not parsed.
    QTRY_VERIFY_WITH_TIMEOUT(browser.evaluate(page, text).toString().contains(HostileStation),
                             WaitMs);
    QVERIFY(browser.evaluate(page, text).toString().contains(HostileUnit));
    QVERIFY(browser.evaluate(page, text).toString().contains(QStringLiteral("Needs a person: 1")));

    // Written straight to the ledger behind the running server, and the page is not reloaded, so
    // it has to fetch the record by itself.
    QVERIFY(addRecord(QStringLiteral("C"), TLedgerResult::Ok, QStringLiteral("SN-0102")));
    QElapsedTimer shown;
    shown.start();
    QTRY_VERIFY_WITH_TIMEOUT(browser.evaluate(page, text).toString().contains(
                                 QStringLiteral("SN-0102")),
                             WaitMs);
    qInfo("a new record was on the page %lld ms after it was written", shown.elapsed());
    // Nothing a name held ran or became part of the page.
    QCOMPARE(browser.evaluate(page, QStringLiteral("document.title")).toString(),
             QStringLiteral("netmodtool floor"));
    // An evaluation that fails gives -1 and not 0, so a lost browser cannot pass for a page
    // without such elements.
    QCOMPARE(browser.evaluate(page, QStringLiteral("document.querySelectorAll('img, "
                                                   "#stations script').length"))
                 .toInt(-1),
             0);
}

QTEST_GUILESS_MAIN(tst_UServe)
#include "tst_UServe.moc"
