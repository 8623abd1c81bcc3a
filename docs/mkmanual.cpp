// Renders the user manual to PDF at build time, with a picture of the real
// main window so that the manual cannot drift from what the user sees.
// Usage: mkmanual <manual.md> <out.pdf>
#include "USimModule.h"
#include "ui/UMainForm.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QPushButton>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextStream>
#include <QTextTable>

#include <algorithm>

namespace {

const QString kTitle = QStringLiteral("netmodtool user manual");
const QString kWindowPicture = QStringLiteral("mainwindow.png");
constexpr int kResolution = 300;
const QMarginsF kMarginsMm(15, 15, 15, 15);
constexpr int kBodyPointSize = 10;
constexpr qreal kTableCellPadding = 3;

// The window as a user sees it with a module found, not in its start state,
// where most labels are greyed out. The simulated module stands in.
QImage grabMainWindow()
{
    TSimModule module;
    const QByteArray override = "NETMODTOOL_COM1";
    qputenv(override.constData(), module.devicePath().toLocal8Bit());
    TfrmMain window;
    window.show();
    QCoreApplication::processEvents();
    if (module.isValid()) {
        window.findChild<QPushButton*>(QStringLiteral("btnOpen"))->click();
        QCoreApplication::processEvents();
    }
    if (!window.deviceFound())
        QTextStream(stderr) << "mkmanual: no simulated module; the picture shows the start state\n";
    const QImage picture = window.grab().toImage();
    qunsetenv(override.constData());
    return picture;
}

// Image sizes in a text document are counted in pixels of the screen's
// logical DPI and scaled up for the paint device, so the limit is too.
void fitImagesToWidth(QTextDocument& doc, qreal maxWidth)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat format = fragment.charFormat().toImageFormat();
            const QVariant data = doc.resource(QTextDocument::ImageResource, QUrl(format.name()));
            // A picture read from a file comes as its bytes.
            QImage image = data.value<QImage>();
            if (image.isNull())
                image.loadFromData(data.toByteArray());
            if (image.isNull())
                continue;
            const QSizeF natural = image.deviceIndependentSize();
            const qreal width = std::min(natural.width(), maxWidth);
            format.setWidth(width);
            format.setHeight(natural.height() * width / natural.width());
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
}

// Markdown tables come without cell padding, which crowds the text against
// the rules.
void padTables(QTextDocument& doc)
{
    for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (!table)
            continue;
        QTextTableFormat format = table->format();
        format.setCellPadding(kTableCellPadding);
        format.setCellSpacing(0);
        format.setBorderCollapse(true);
        format.setBorderBrush(QColor(0x80, 0x80, 0x80));
        table->setFormat(format);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTextStream err(stderr);
    if (argc != 3) {
        err << "usage: mkmanual <manual.md> <out.pdf>\n";
        return 2;
    }
    const QString inPath = QString::fromLocal8Bit(argv[1]);
    const QString outPath = QString::fromLocal8Bit(argv[2]);

    QFile in(inPath);
    if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        err << "mkmanual: cannot read " << inPath << ": " << in.errorString() << '\n';
        return 1;
    }
    const QString markdown = QString::fromUtf8(in.readAll());

    QTextDocument doc;
    QFont font(QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"),
                           QStringLiteral("Arial")},
               kBodyPointSize);
    font.setStyleHint(QFont::SansSerif);
    doc.setDefaultFont(font);
    doc.setMetaInformation(QTextDocument::DocumentTitle, kTitle);
    doc.setMarkdown(markdown);
    // Other pictures are files beside the manual, found from its own place.
    doc.setMetaInformation(QTextDocument::DocumentUrl,
                           QUrl::fromLocalFile(QFileInfo(inPath).absoluteFilePath()).toString());
    // After setMarkdown, which clears the document's resources.
    doc.addResource(QTextDocument::ImageResource, QUrl(kWindowPicture), grabMainWindow());

    QFile out(outPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        err << "mkmanual: cannot write " << outPath << ": " << out.errorString() << '\n';
        return 1;
    }
    {
        QPdfWriter writer(&out);
        writer.setTitle(kTitle);
        writer.setCreator(QStringLiteral("netmodtool"));
        writer.setResolution(kResolution);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         kMarginsMm, QPageLayout::Millimeter));

        // Before the document gets its page size: with Qt 6.4, changing a
        // format after that left the paragraphs that follow unprinted.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const qreal screenDpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        fitImagesToWidth(doc, writer.width() * screenDpi / writer.logicalDpiY());
        padTables(doc);

        // A document with its own page size is printed as laid out; otherwise
        // print() would add its own 2 cm margins on top of the page's.
        doc.documentLayout()->setPaintDevice(&writer);
        doc.setDocumentMargin(0);
        doc.setPageSize(QSizeF(writer.width(), writer.height()));

        doc.print(&writer);
    }
    out.close();
    if (out.error() != QFileDevice::NoError || out.size() == 0) {
        err << "mkmanual: writing " << outPath << " failed: " << out.errorString() << '\n';
        // A partial file would look up to date to the next build.
        out.remove();
        return 1;
    }
    return 0;
}
