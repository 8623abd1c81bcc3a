#pragma once

#include "UCommand.h"

class TLedger;
class QJsonObject;

// `serve`: the floor view. A read-only web page, and the same as JSON, of
// each station's day on the ledger, refreshed every second.
void addServeOptions(QCommandLineParser& parser);
TEnd runServe(TContext& c);

// What the page shows, as of `now`: each station's day and what needs a
// person. Empty with the ledger's error when it cannot be read.
std::optional<QJsonObject> floorJson(TLedger& ledger, const QDateTime& now);
