/*
 * Turns the requested platforms into the environment variables they need and tests those. Without
 * a request, either display variable will do; with one, the first platform that needs no variable,
 * or whose variable is set, ends the search with an empty string. Otherwise the unset variables go
 * into the message.
 */
#include "UDisplayCheck.h"

#include <QFileInfo>

namespace {

// The display variable a platform plugin needs; empty for one that needs none.
QString displayVariable(const QString& platform)
{
    if (platform == QLatin1String("xcb"))
        return QStringLiteral("DISPLAY");
    // The prefix also takes in variants such as wayland-egl.
    if (platform.startsWith(QLatin1String("wayland")))
        return QStringLiteral("WAYLAND_DISPLAY");
    return {};
}

// What Qt will try: the -platform argument, else QT_QPA_PLATFORM; empty for the default.
QStringList requestedPlatforms(const QStringList& arguments, const QProcessEnvironment& environment)
{
    QString spec = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    // Starts past the program name and stops one short of the end, since the switch needs a value
    // after it; the last switch wins over earlier ones and the environment.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1String("-platform") ||
            arguments[i] == QLatin1String("--platform"))
            spec = arguments[i + 1];
    QStringList platforms;
    // "xcb:a=1;offscreen" gives xcb and offscreen.
    for (const QString& entry : spec.split(u';', Qt::SkipEmptyParts))
        platforms << entry.section(u':', 0, 0).trimmed(); // options follow a colon
    return platforms;
}

} // namespace

QString missingDisplayMessage(const QStringList& arguments, const QProcessEnvironment& environment)
{
    const auto isSet = [&](const QString& variable) {
        // A variable set to an empty string counts as missing.
        return !environment.value(variable).isEmpty();
    };
    const QStringList platforms = requestedPlatforms(arguments, environment);
    QString missing;
    if (platforms.isEmpty()) {
        if (isSet(QStringLiteral("DISPLAY")) || isSet(QStringLiteral("WAYLAND_DISPLAY")))
            return {};
        missing = QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set");
    } else {
        QStringList unset;
        for (const QString& platform : platforms) {
            const QString variable = displayVariable(platform);
            if (variable.isEmpty() || isSet(variable))
                return {};
            // Platforms that share a variable list it once: wayland;wayland-egl leaves one entry
            // and the first wording below, xcb;wayland leaves two, joined by "or".
            if (!unset.contains(variable))
                unset << variable;
        }
        missing = unset.size() == 1
                      ? QStringLiteral("the platform %1 needs %2, which is not set")
                            .arg(platforms.join(u'/'), unset.first())
                      : QStringLiteral("the platforms %1 need %2, none of them set")
                            .arg(platforms.join(u'/'), unset.join(QStringLiteral(" or ")));
    }
    const QString program = arguments.isEmpty() ? QStringLiteral("netmodtool") : arguments.first();
    return QStringLiteral("%1: no display for the window (%2). Start it in a desktop session, or "
                          "on a virtual display: xvfb-run -a %3")
        .arg(QFileInfo(program).fileName(), missing, program);
}
