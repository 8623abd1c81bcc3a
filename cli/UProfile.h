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
    QString model;                         // empty: fits a module of any model
};

struct TProfileResult
{
    std::optional<TProfile> profile;
    QString error; // names the key or the line; empty on success
    // True when the file itself could not be read (exit 1), false when what it
    // holds is wrong (exit 2).
    bool unreadable = false;
};

// A profile file's bytes: a JSON object whose keys are settable parameter names
// (IDs as strings), and optionally "model". Needs no port and no event loop.
TProfileResult parseProfile(const QByteArray& bytes);

// Profiles are small regular files: anything else (a FIFO, a device, a file
// over MaxProfileBytes) is refused without blocking on it.
inline constexpr qint64 MaxProfileBytes = 1024 * 1024;
TProfileResult readProfileFile(const QString& path);

// Applies every value in order; the values were checked when parsed, so this
// cannot fail.
void applyProfile(const TProfile& profile, TParamBlock& block);

// True when the profile names no model or the module's.
bool fitsModel(const TProfile& profile, const QString& model);

// The block's settable values as a profile document, with the module's model
// when known.
QByteArray profileDocument(const TParamBlock& block, const QString& model = {});
