#pragma once

#include "UCommand.h"

// release: frees a NODE ID only when no module can still hold it: the record
// was never ok, and a module it may have reached was read and shown free of
// it (--check), or the person states it is destroyed or reset (--scrapped).
// Who, when, why and how go into the record.
void addReleaseOptions(QCommandLineParser& parser);
TEnd runRelease(TContext& c);
