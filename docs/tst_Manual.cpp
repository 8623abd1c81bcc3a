// Checks the built manual: a complete, well-formed PDF with the window picture
// and more than one page, so that a silently empty or truncated file is caught;
// and the manual, the README and the man page against netmodctl's own --help:
// its commands and its exit statuses, so that none drifts from the program.
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

using TEntries = QMap<QString, QString>; // a command or a status, and what it says

QString readText(const char* path)
{
    QFile file(QString::fromUtf8(path));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Markup and line breaks aside, as a sentence or a table cell would hold it.
QString plain(QString text)
{
    text.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP]|`)")));
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text = text.simplified();
    if (text.endsWith(u'.'))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// The lines after `heading` up to the first empty one.
QStringList sectionLines(const QString& text, const QString& heading)
{
    const qsizetype at = text.indexOf(u'\n' + heading + u'\n');
    if (at < 0)
        return {};
    QString rest = text.mid(at + heading.size() + 2);
    while (rest.startsWith(u'\n'))
        rest.remove(0, 1);
    return rest.left(rest.indexOf(QStringLiteral("\n\n"))).split(u'\n');
}

// "  name  what it does" entries, an entry's further lines indented deeper.
TEntries helpEntries(const QString& help, const QString& heading)
{
    TEntries entries;
    QString last;
    const QRegularExpression entry(QStringLiteral(R"(^  (\S+)\s+(.*)$)"));
    for (const QString& line : sectionLines(help, heading)) {
        if (const auto m = entry.match(line); m.hasMatch()) {
            last = m.captured(1);
            entries[last] = m.captured(2);
        } else if (!last.isEmpty()) {
            entries[last] += u' ' + line.trimmed();
        }
    }
    for (QString& meaning : entries)
        meaning = plain(meaning);
    return entries;
}

// "| name | what it does |" rows of the table under a Markdown heading.
TEntries tableEntries(const QString& markdown, const QString& heading)
{
    TEntries entries;
    const QStringList lines = sectionLines(markdown, heading);
    for (qsizetype i = 2; i < lines.size(); ++i) { // after the head and its rule
        const QStringList cells = lines[i].split(u'|');
        if (cells.size() == 4)
            entries[plain(cells[1])] = plain(cells[2]);
    }
    return entries;
}

// ".TP / .B name / text" entries of a man page section.
TEntries manEntries(const QString& page, const QString& section)
{
    TEntries entries;
    const qsizetype at = page.indexOf(QStringLiteral(".SH ") + section + u'\n');
    if (at < 0)
        return entries;
    QString last;
    const QStringList lines = page.mid(at).split(u'\n').mid(1);
    for (qsizetype i = 0; i < lines.size() && !lines[i].startsWith(QStringLiteral(".SH")); ++i) {
        if (lines[i] == QLatin1String(".TP") && i + 1 < lines.size()) {
            // The name is the first word after the font macro: ".B 0", ".BI "save " FILE".
            last = plain(lines[++i].section(u' ', 1).remove(u'"')).section(u' ', 0, 0);
            entries[last];
        } else if (!last.isEmpty() && !lines[i].startsWith(u'.')) {
            entries[last] += u' ' + lines[i];
        }
    }
    for (QString& meaning : entries)
        meaning = plain(meaning);
    return entries;
}

QString netmodctlHelp()
{
    QProcess netmodctl;
    netmodctl.start(QStringLiteral(NETMODCTL_PATH), {QStringLiteral("--help")});
    netmodctl.waitForFinished(30000);
    return QString::fromUtf8(netmodctl.readAllStandardOutput());
}

} // namespace

class TestManual : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void isCompletePdf();
    void hasPagesAndPicture();
    void exitStatusesAsHelpHasThem_data();
    void exitStatusesAsHelpHasThem();
    void commandsAsHelpHasThem_data();
    void commandsAsHelpHasThem();

private:
    QByteArray FPdf;
};

void TestManual::initTestCase()
{
    QFile file(QStringLiteral(NETMOD_MANUAL_PDF));
    QVERIFY2(file.open(QIODevice::ReadOnly),
             qPrintable(file.fileName() + ": " + file.errorString()));
    FPdf = file.readAll();
    QVERIFY2(!FPdf.isEmpty(), "the manual is empty");
}

void TestManual::isCompletePdf()
{
    QVERIFY(FPdf.startsWith("%PDF-"));
    QVERIFY2(FPdf.trimmed().endsWith("%%EOF"), "file does not end with %%EOF: truncated?");

    // The last startxref must point at the cross-reference table; a file cut
    // short or padded after writing would break this.
    const qsizetype at = FPdf.lastIndexOf("startxref");
    QVERIFY2(at >= 0, "no startxref");
    const QRegularExpression offsetRe(QStringLiteral("^startxref\\s+(\\d+)"));
    const auto match = offsetRe.match(QString::fromLatin1(FPdf.mid(at, 40)));
    QVERIFY2(match.hasMatch(), "startxref has no offset");
    bool ok = false;
    const qsizetype offset = match.captured(1).toLongLong(&ok);
    QVERIFY(ok);
    QVERIFY2(offset > 0 && offset < at, "startxref offset outside the file");
    QCOMPARE(FPdf.mid(offset, 4), QByteArray("xref"));
}

void TestManual::hasPagesAndPicture()
{
    const QString text = QString::fromLatin1(FPdf);

    // "/Type /Page" but not "/Type /Pages".
    const QRegularExpression pageRe(QStringLiteral("/Type\\s*/Page(?![A-Za-z])"));
    const qsizetype pages = text.count(pageRe);
    QVERIFY2(pages >= 2, qPrintable(QStringLiteral("only %1 page(s)").arg(pages)));

    // The page tree must announce the same number of pages that the file holds.
    const QRegularExpression countRe(QStringLiteral("/Type\\s*/Pages\\b[^>]*?/Count\\s+(\\d+)"));
    const auto count = countRe.match(text);
    QVERIFY2(count.hasMatch(), "no page tree with /Count");
    QCOMPARE(count.captured(1).toLongLong(), qlonglong(pages));

    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("/Subtype\\s*/Image"))),
             "no image: the main window picture is missing");
    QVERIFY2(text.contains(QRegularExpression(QStringLiteral("/Title\\s*[(<]"))),
             "no document title");
}

void TestManual::exitStatusesAsHelpHasThem_data()
{
    QTest::addColumn<TEntries>("documented");
    QTest::newRow("manual") << tableEntries(readText(NETMOD_MANUAL_MD),
                                            QStringLiteral("### Exit statuses"));
    QTest::newRow("README") << tableEntries(readText(NETMOD_README),
                                            QStringLiteral("### Exit statuses"));
    QTest::newRow("man page") << manEntries(readText(NETMODCTL_MAN), QStringLiteral("EXIT STATUS"));
}

void TestManual::exitStatusesAsHelpHasThem()
{
    QFETCH(TEntries, documented);
    const TEntries help = helpEntries(netmodctlHelp(), QStringLiteral("Exit status:"));
    QVERIFY2(help.size() > 1, "no exit statuses in --help");
    QCOMPARE(documented, help);
}

void TestManual::commandsAsHelpHasThem_data()
{
    QTest::addColumn<TEntries>("documented");
    QTest::addColumn<bool>("withSummaries");
    QTest::newRow("manual") << tableEntries(readText(NETMOD_MANUAL_MD),
                                            QStringLiteral("### Commands"))
                            << true;
    QTest::newRow("README") << tableEntries(readText(NETMOD_README), QStringLiteral("### Commands"))
                            << true;
    // The man page explains each command at length; its names must match.
    QTest::newRow("man page") << manEntries(readText(NETMODCTL_MAN), QStringLiteral("COMMANDS"))
                              << false;
}

void TestManual::commandsAsHelpHasThem()
{
    QFETCH(TEntries, documented);
    QFETCH(bool, withSummaries);
    const TEntries help = helpEntries(netmodctlHelp(), QStringLiteral("Commands:"));
    QVERIFY2(help.size() > 1, "no commands in --help");
    if (withSummaries)
        QCOMPARE(documented, help);
    else
        QCOMPARE(documented.keys(), help.keys());
}

QTEST_GUILESS_MAIN(TestManual)
#include "tst_Manual.moc"
