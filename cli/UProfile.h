#pragma once

#include "protocol/UParamBlock.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Named values to apply to a block, each already checked against the lists.
struct TProfile
{
    QList<QPair<QString, QString>> values; // name, value text
    QString model;                         // the module's model it is for; empty = any
};

struct TProfileResult
{
    std::optional<TProfile> profile;
    QString error; // names the key or the line; empty on success
};

// A profile file's bytes: a JSON object whose keys are settable parameter names.
// Needs no port and no event loop.
TProfileResult parseProfile(const QByteArray& bytes);

// Applies every value in order; the values were checked when parsed, so this
// cannot fail.
void applyProfile(const TProfile& profile, TParamBlock& block);

// The block's settable values as a profile document.
QByteArray profileDocument(const TParamBlock& block);
