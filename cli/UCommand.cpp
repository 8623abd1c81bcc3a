/*
 * Holds the options several commands share, so that each is spelt and described once, and the
 * loading of a profile file named on the command line, which sorts a failure into an unreadable
 * file or wrong content.
 */
#include "UCommand.h"

#include "UTerminalText.h"

// UCommand.h declares these extern, and including it is what gives these namespace-scope constants
// external linkage.
const QString PortOption = QStringLiteral("port");
const QString JsonOption = QStringLiteral("json");
const QString TraceOption = QStringLiteral("trace");
const QString ProfileOption = QStringLiteral("profile");
const QString AnyModelOption = QStringLiteral("any-model");

QCommandLineOption portOption()
{
    return {{QStringLiteral("p"), PortOption},
            QStringLiteral("Serial port: COM3, 3 or a device path such as /dev/ttyUSB0. "
                           "Default: $NETMODCTL_PORT, else COM1."),
            QStringLiteral("PORT")};
}

QCommandLineOption traceOption()
{
    return {TraceOption, QStringLiteral("Show every frame written (>) and every reply received "
                                        "(<) on stderr, in milliseconds from the time on the "
                                        "first line.")};
}

QCommandLineOption jsonOption()
{
    return {JsonOption, QStringLiteral("Print one JSON object on stdout, also on failure.")};
}

// Whenever the returned profile is empty, failure has been set, so a caller may dereference it
// without a check of its own.
std::optional<TProfile> readProfileOption(const QString& path, std::optional<TEnd>& failure)
{
    const TProfileResult result = readProfileFile(path);
    if (result.unreadable)
        failure = failed(
            TOutcome::File,
            QStringLiteral("cannot read the profile %1: %2").arg(quoted(path), result.error));
    else if (!result.profile)
        failure = failed(TOutcome::Usage,
                         QStringLiteral("profile %1: %2").arg(quoted(path), result.error));
    return result.profile;
}
