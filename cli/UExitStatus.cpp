/*
 * Formats the "Exit status:" section of the help text from one table that pairs each code with its
 * meaning. exitStatusHelp walks the table in order, so the rows' order is the printed order, and
 * wraps each meaning at word boundaries under a hanging indent. A new status needs a row here as
 * well as its enumerator, since nothing ties the two together at compile time.
 */
#include "UExitStatus.h"

#include <QStringList>

#include <csignal>

namespace {

struct TExitStatus
{
    int code;
    const char* meaning;
};

// The signals' statuses are 128 + their numbers, as a shell reports a death by them.
const TExitStatus ExitStatuses[] = {
    {ExitOk, "success"},
    {ExitPort, "the port or the ledger could not be opened, or a file (profile, log, output "
               "file) could not be opened, read or written"},
    {ExitUsage, "usage error, invalid value or a file whose content is wrong, or release "
                "refused to free a NODE ID; nothing was sent to the module"},
    {ExitNoAnswer, "no module answered, or SET got no reply and the module holds another NODE "
                   "ID than written"},
    {ExitRefused, "the module refused SET (a reply other than OK) and holds the values it had, "
                  "refused DEFAULT, a reply was malformed (READ not 14 bytes, an identity that "
                  "is not one), or the module is not the profile's model"},
    {ExitMismatch, "the parameters read back after SET differ from those written"},
    {ExitUnverified, "written, not verified: SET went out and the read-back does not show "
                     "whether the module holds what was written"},
    {ExitOutput, "the results could not be written to stdout (a full disk, /dev/full, a reader "
                 "that went away); the line records each module before it prints it"},
    {ExitNothingHeld, "release freed nothing: no record holds that NODE ID of that NET ID"},
    {ExitSignalBase + SIGHUP, "stopped by SIGHUP"},
    {ExitSignalBase + SIGINT, "stopped by Ctrl+C"},
    {ExitSignalBase + SIGTERM, "stopped by SIGTERM"},
};

const int HelpWidth = 80;
const int CodeWidth = 5;

} // namespace

QString exitStatusHelp()
{
    QString text = QStringLiteral("Exit status:\n");
    // Continuation lines start under the first word of the meaning: two spaces plus the five-wide
    // code, as in "  129  ".
    const QString indent(2 + CodeWidth, u' ');
    for (const TExitStatus& s : ExitStatuses) {
        QString line = QStringLiteral("  ") + QString::number(s.code).leftJustified(CodeWidth);
        bool first = true;
        for (const QString& word : QString::fromLatin1(s.meaning).split(u' ')) {
            // The 1 is the space before the word; with >= a wrapped line has at most 79
            // characters. A word at the start of a line is taken however long it is, so an
            // overlong one cannot leave a blank line before it.
            if (!first && line.size() + 1 + word.size() >= HelpWidth) {
                text += line + u'\n';
                line = indent;
                first = true;
            }
            line += (first ? QString() : QStringLiteral(" ")) + word;
            first = false;
        }
        text += line + u'\n';
    }
    return text;
}
