// Checks the built manual: a complete, well-formed PDF with the window picture
// and more than one page, so that a silently empty or truncated file is caught.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

class TestManual : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void isCompletePdf();
    void hasPagesAndPicture();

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

QTEST_GUILESS_MAIN(TestManual)
#include "tst_Manual.moc"
