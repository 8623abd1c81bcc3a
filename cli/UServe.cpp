/*
 * Serves a read-only view of the ledger over HTTP until the user interrupts it. `runServe` checks
 * the address, opens the ledger, sets up three routes, listens and then sits in an event loop. Two
 * routes return files built into the program; the third calls `floorJson`, which reads the ledger
 * afresh for each request, so no state is kept between requests. `floorJson` groups the day's
 * records by station, and `stationJson` turns each group into counts, yield and a short list. Each
 * route's answer passes through `guarded` for its headers.
 */
#include "UServe.h"

#include "UCheckedOutput.h"
#include "UInterrupt.h"
#include "ULedgerCommands.h"
#include "ULocalTime.h"
#include "UParamOutput.h"
#include "UReport.h"
#include "UTerminalText.h"
#include "UYield.h"
#include "ledger/ULedger.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString ListenOption = QStringLiteral("listen");
const QString DefaultListen = QStringLiteral("127.0.0.1:8642");
// The last modules of each station the page lists.
const int LastModules = 8;

std::optional<std::pair<QHostAddress, quint16>> listenAddress(const QString& text)
{
    // The greedy first group splits at the last colon, so "[::1]:8642" gives "[::1]" and 8642.
    // Five digits still allow 99999, hence the range test below.
    static const QRegularExpression form(QStringLiteral(R"(^(.+):(\d{1,5})$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    QString host = m.captured(1);
    // QHostAddress takes an IPv6 address without the brackets that set it off from the port.
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    const QHostAddress address(host);
    const int port = m.captured(2).toInt();
    // QHostAddress parses addresses and looks up no names, so a host name ends here as null. Port
    // 0 passes and later means any free port.
    if (address.isNull() || port > 65535)
        return std::nullopt;
    return std::pair{address, quint16(port)};
}

QJsonValue yieldJson(const TYield& yield)
{
    const std::optional<double> percent = yield.percent();
    // Without a percentage the JSON holds null, which a reader can tell from a yield of 0.
    return percent ? QJsonValue(*percent) : QJsonValue();
}

QJsonObject stationJson(const QString& station, const QList<TLedgerRecord>& day,
                        const QDateTime& now)
{
    TResultCounts counts;
    int lastHour = 0;
    QJsonArray last;
    for (const TLedgerRecord& r : day) {
        ++counts[r.result];
        // Every result goes into the counts, but `Already` records stay out of the last hour's
        // figure. A record started exactly 3600 seconds ago still counts.
        if (r.result != TLedgerResult::Already && r.started >= now.addSecs(-3600))
            ++lastHour;
    }
    // Walks back from the end of the list: with 11 records it takes the 11th down to the 4th. The
    // order is the ledger's, reversed; nothing is sorted here.
    for (auto it = day.crbegin(); it != day.crend() && last.size() < LastModules; ++it)
        last.append(QJsonObject{{"time", it->started.toLocalTime().toString(QStringLiteral("HH:mm:ss"))},
                                {"net_id", netIdText(it->netId)},
                                {"node_id", nodeIdText(it->nodeId)},
                                {"result", ledgerResultName(it->result)},
                                {"unit_id", it->unitId}});
    const TYield yield = yieldOf(counts);
    return {{"station", station}, {"modules", yield.modules}, {"ok", yield.ok},
            {"yield_percent", yieldJson(yield)}, {"last_hour", lastHour}, {"last", last}};
}

QJsonObject todoJson(const TLedgerRecord& r)
{
    return {{"id", r.id},
            {"net_id", netIdText(r.netId)},
            {"node_id", nodeIdText(r.nodeId)},
            {"result", ledgerResultName(r.result)},
            {"started", localTimeIso(r.started)},
            {"station", r.station},
            {"unit_id", r.unitId},
            {"message", r.message}};
}

// A resource that cannot be opened gives status 500 with no body, not an empty page.
QHttpServerResponse fileResponse(const QString& resource, const QByteArray& mime)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly))
        return QHttpServerResponse(QHttpServerResponder::StatusCode::InternalServerError);
    return QHttpServerResponse(mime, file.readAll());
}

// Nothing from elsewhere runs in the page, and nothing frames it.
QHttpServerResponse guarded(QHttpServerResponse&& response)
{
    // The response type can only be moved, which is why it comes in as an rvalue and is moved out
    // again. A new route has to call this itself, as nothing adds these headers for it.
    response.addHeader("Content-Security-Policy",
                       "default-src 'self'; style-src 'self' 'unsafe-inline'; frame-ancestors "
                       "'none'");
    response.addHeader("X-Content-Type-Options", "nosniff");
    response.addHeader("Cache-Control", "no-store");
    return std::move(response);
}

} // namespace

std::optional<QJsonObject> floorJson(TLedger& ledger, const QDateTime& now)
{
    // The day starts at local midnight, whatever time zone `now` is given in.
    const QDateTime dayStart = now.toLocalTime().date().startOfDay();
    TRecordFilter today;
    today.since = dayStart;
    const std::optional<QList<TLedgerRecord>> day = ledger.records(today);
    // Both reads must succeed. After either failure the reason is left in the ledger's
    // `lastError()`, which the route sends on, so nothing else may use the ledger in between.
    if (!day)
        return std::nullopt;
    const std::optional<QList<TLedgerRecord>> todo =
        ledger.needingAPerson(now.addSecs(-60 * StalePendingMinutes));
    if (!todo)
        return std::nullopt;
    // The map sorts by station name, so stations keep their places from one request to the next. A
    // station with no record today has no entry at all.
    QMap<QString, QList<TLedgerRecord>> byStation;
    for (const TLedgerRecord& r : *day)
        byStation[r.station] << r;
    QJsonArray stations;
    for (auto it = byStation.cbegin(); it != byStation.cend(); ++it)
        stations.append(stationJson(it.key(), it.value(), now));
    QJsonArray waiting;
    for (const TLedgerRecord& r : *todo)
        waiting.append(todoJson(r));
    return QJsonObject{{"generated_at", localTimeIso(now)},
                       {"ledger", ledgerShownName(ledger.address())},
                       {"day", dayStart.date().toString(Qt::ISODate)},
                       {"stations", stations},
                       {"todo", waiting}};
}

void addServeOptions(QCommandLineParser& parser)
{
    addLedgerOption(parser);
    parser.addOption({ListenOption,
                      QStringLiteral("Address and port to serve on (default %1; port 0: any "
                                     "free one).")
                          .arg(DefaultListen),
                      QStringLiteral("ADDR:PORT")});
}

TEnd runServe(TContext& c)
{
    const QString listen =
        c.parser.isSet(ListenOption) ? c.parser.value(ListenOption) : DefaultListen;
    const auto address = listenAddress(listen);
    // Checked before the ledger is opened, so a mistyped address costs no access to it.
    if (!address)
        return failed(TOutcome::Usage,
                      QStringLiteral("--listen: give ADDRESS:PORT such as %1, not \"%2\"")
                          .arg(DefaultListen, escaped(listen)));
    // Declared before the server because a route below holds a reference to it: locals are
    // destroyed in reverse order, so the server goes first.
    std::unique_ptr<TLedger> ledger;
    if (auto failure = openLedger(c.parser, ledger, TLedgerAccess::ReadOnly))
        return *failure;
    QHttpServer server;
    const auto get = QHttpServerRequest::Method::Get;
    server.route(QStringLiteral("/"), get, [] {
        return guarded(fileResponse(QStringLiteral(":/floor/index.html"),
                                    "text/html; charset=utf-8"));
    });
    server.route(QStringLiteral("/floor.js"), get, [] {
        return guarded(fileResponse(QStringLiteral(":/floor/floor.js"),
                                    "text/javascript; charset=utf-8"));
    });
    server.route(QStringLiteral("/floor.json"), get, [&ledger] {
        const std::optional<QJsonObject> floor =
            floorJson(*ledger, QDateTime::currentDateTimeUtc());
        // A failed read answers this one request with 503 and the server keeps running; the next
        // request tries the ledger again.
        if (!floor)
            return guarded(QHttpServerResponse(QJsonObject{{"error", ledger->lastError()}},
                                               QHttpServerResponder::StatusCode::ServiceUnavailable));
        return guarded(QHttpServerResponse(*floor));
    });
    // Returns the port really bound, or 0 on failure. If the user asked for port 0, this is the
    // only place the chosen number is known, so the message below prints it and not the typed
    // text.
    const quint16 port = server.listen(address->first, address->second);
    if (port == 0)
        return failed(TOutcome::Port,
                      QStringLiteral("cannot serve on %1: the port is taken, or the address is "
                                     "not one of this machine's")
                          .arg(escaped(listen)));
    // In a URL an IPv6 address needs its brackets back, or its colons would run into the port.
    const QString host = address->first.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address->first.toString())
                             : address->first.toString();
    printErr(QStringLiteral("Floor view of the ledger %1 on http://%2:%3/ (as JSON: "
                            "http://%2:%3/floor.json). Ctrl+C stops.\n")
                 .arg(escaped(ledger->description()), host)
                 .arg(port));
    QEventLoop loop;
    QObject::connect(&c.interrupt, &TInterrupt::interrupted, &loop, &QEventLoop::quit);
    // Connected first, tested second: quitting a loop that is not running yet has no effect, so an
    // interrupt that came earlier would otherwise be lost and the loop would run on.
    if (!c.interrupt.requested())
        loop.exec();
    return {TOutcome::Interrupted, {}, {}, QJsonValue::Undefined};
}
