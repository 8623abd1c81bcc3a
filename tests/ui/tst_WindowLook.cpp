// How the main window renders: text on the fixed panel colours must stay
// readable under any desktop palette, enabled or not; the indicator is a
// circle; the drop-down lists open with 16-pixel rows.
#include "TContrast.h"
#include "TWindowFixture.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>

#include <memory>

namespace {

// A dark desktop palette, as KDE's Breeze Dark sets it.
QPalette darkPalette()
{
    const QColor window(49, 54, 59), base(35, 38, 41), text(239, 240, 241), grey(98, 108, 118);
    QPalette p;
    // The active and inactive groups get the same colours. Disabled differs in WindowText, Text
    // and ButtonText, which turn grey; HighlightedText and ToolTipText stay bright.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor fg = g == QPalette::Disabled ? grey : text;
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::WindowText, fg);
        p.setColor(g, QPalette::Base, base);
        p.setColor(g, QPalette::AlternateBase, window);
        p.setColor(g, QPalette::Text, fg);
        p.setColor(g, QPalette::Button, window);
        p.setColor(g, QPalette::ButtonText, fg);
        // The bevel shades derive from the window colour, whose brightest channel is 59:
        // lighter(150) lifts that to about 88 and darker(150) lowers it to about 39.
        p.setColor(g, QPalette::Light, window.lighter(150));
        p.setColor(g, QPalette::Midlight, window.lighter(120));
        p.setColor(g, QPalette::Mid, window.darker(120));
        p.setColor(g, QPalette::Dark, window.darker(150));
        p.setColor(g, QPalette::Shadow, Qt::black);
        p.setColor(g, QPalette::Highlight, QColor(61, 174, 233));
        p.setColor(g, QPalette::HighlightedText, text);
        p.setColor(g, QPalette::ToolTipBase, window);
        p.setColor(g, QPalette::ToolTipText, text);
        p.setColor(g, QPalette::PlaceholderText, grey);
    }
    return p;
}

const char* const PanelLabels[] = {"Label1",  "Label2",  "Label3", "Label4", "Label5",
                                   "Label6",  "Label7",  "Label8", "Label9", "Label10",
                                   "Label11", "Label12", "Label13"};
const char* const PanelEdits[] = {"edtModel", "edtVer", "edtNetID", "edtNodeID", "edtFrequency"};
const char* const PanelLists[] = {"cbxBaudRate", "cbxParity",  "cbxDataBit",  "cbxStop",
                                  "cbxBand",     "cbxChannel", "cbxDataRate", "cbxPower"};

// Text people must read; greyed text still has to be made out.
constexpr double ReadableRatio = 4.5;
constexpr double GreyedRatio = 3.0;

// Asks the style for the part of the list that holds the text, so that the drop-down arrow stays
// out of the contrast measurement. initFrom supplies the size and state the answer depends on.
QRect listTextArea(QComboBox* list)
{
    QStyleOptionComboBox opt;
    opt.initFrom(list);
    opt.editable = false;
    // The option starts with frame set to true, so a list without a frame has to say so, or the
    // style may inset the text area.
    opt.frame = list->hasFrame();
    return list->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField,
                                         list);
}

// The area beside the tick box, whose own colours would otherwise be measured along with the text.
QRect checkBoxTextArea(QCheckBox* box)
{
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
}

} // namespace

// A test that needs the main window builds it in f, after setting the palette, and cleanup takes
// both back. shapeIsCentredCircle needs no window and leaves f empty.
class tst_WindowLook : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { FDesktop = QApplication::palette(); }
    // Runs after each data row, passed or failed. The window goes first, so the palette change
    // does not reach a live one.
    void cleanup()
    {
        f.reset();
        QApplication::setPalette(FDesktop);
    }

    void textReadableOnPanels_data();
    void textReadableOnPanels();
    void shapeIsCentredCircle_data();
    void shapeIsCentredCircle();
    void listsOpenWithSixteenPixelRows();
    void focusMarkShowsOnBluePanel_data();
    void focusMarkShowsOnBluePanel();
    void focusMarkShowsOnSkyBluePanel();

private:
    void check(QWidget* w, const TTextContrast& m);
    std::unique_ptr<TWindowFixture> f;
    QPalette FDesktop;
};

// QVERIFY2 returns from check, not from the test that called it, so one unreadable widget is
// recorded as a failure and the remaining widgets are still measured. The limit follows the
// widget's state: a ratio of 3.5 passes when greyed and fails when enabled.
void tst_WindowLook::check(QWidget* w, const TTextContrast& m)
{
    const double atLeast = w->isEnabled() ? ReadableRatio : GreyedRatio;
    const QString seen = QStringLiteral("%1%2: %3 on %4, %5:1")
                             .arg(w->objectName(), w->isEnabled() ? "" : " (greyed)", m.text.name(),
                                  m.background.name())
                             .arg(m.ratio, 0, 'f', 2);
    qInfo("%s", qPrintable(seen));
    QVERIFY2(m.ratio >= atLeast, qPrintable(seen + QStringLiteral(", want %1").arg(atLeast)));
}

void tst_WindowLook::textReadableOnPanels_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("moduleFound");
    QTest::newRow("default palette, start") << false << false;
    QTest::newRow("default palette, module found") << false << true;
    QTest::newRow("dark palette, start") << true << false;
    QTest::newRow("dark palette, module found") << true << true;
}

void tst_WindowLook::textReadableOnPanels()
{
    QFETCH(bool, dark);
    QFETCH(bool, moduleFound);
    // The palette is in place before the window is built, as it is for a program started on a dark
    // desktop.
    if (dark)
        QApplication::setPalette(darkPalette());
    f = std::make_unique<TWindowFixture>();
    if (moduleFound)
        QVERIFY(f->openWithModule());
    // Confirms that the row measures the state it names: p2 is greyed at the start and enabled
    // once the module is found.
    QCOMPARE(f->control("p2")->isEnabled(), moduleFound);

    for (const char* name : PanelLabels)
        check(f->control(name), measureWidgetText(f->control(name)));
    auto* autoAdd = f->control<QCheckBox>("cbAutoAdd");
    check(autoAdd, measureWidgetText(autoAdd, checkBoxTextArea(autoAdd)));
    for (const char* name : PanelEdits) {
        // Model and version stay empty until a module answers.
        if (!f->text(name).isEmpty())
            check(f->control(name), measureWidgetText(f->control(name)));
    }
    for (const char* name : PanelLists) {
        QComboBox* list = f->list(name);
        check(list, measureWidgetText(list, listTextArea(list)));
    }
    // Greyed while the port is open.
    QComboBox* ports = f->list("cbxComm");
    check(ports, measureWidgetText(ports, listTextArea(ports)));
    check(f->control("lblStatus"), measureWidgetText(f->control("lblStatus")));
}

void tst_WindowLook::shapeIsCentredCircle_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("the rim, tall") << QSize(17, 25);
    QTest::newRow("the light") << QSize(16, 17);
    QTest::newRow("wide") << QSize(25, 17);
    QTest::newRow("square") << QSize(20, 20);
}

// Draws the shape off screen and takes the bounding box of its painted pixels, which must be as
// wide as it is high and sit in the middle, give or take a pixel.
void tst_WindowLook::shapeIsCentredCircle()
{
    QFETCH(QSize, size);
    TShape shape;
    shape.resize(size);
    shape.setBrushColor(Qt::black);
    shape.setPenColor(Qt::black);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which could make the whole image opaque
    // and the bounding box as large as the image.
    shape.render(&image, {}, {}, QWidget::DrawChildren);
    QRect painted;
    // Pixels on a smoothed edge count when they are about half covered or more: alpha 128 is in,
    // 127 is out.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 127)
                painted |= QRect(x, y, 1, 1);
    // An ellipse stretched over 17x25 would measure 25 high against a diameter of 17 and fail; one
    // pixel of rounding is allowed.
    const int diameter = std::min(size.width(), size.height());
    QVERIFY2(
        std::abs(painted.width() - diameter) <= 1 && std::abs(painted.height() - diameter) <= 1,
        qPrintable(QStringLiteral("painted %1x%2").arg(painted.width()).arg(painted.height())));
    // QRectF keeps the half pixels that QRect::center() would round away. A 17-pixel circle at the
    // top of a 17x25 image has its centre at 8.5 instead of 12.5, an offset of 4.
    const QPointF offCentre = QRectF(painted).center() - QRectF(image.rect()).center();
    QVERIFY2(offCentre.manhattanLength() <= 1.0, "circle not centred");
}

void tst_WindowLook::listsOpenWithSixteenPixelRows()
{
    f = std::make_unique<TWindowFixture>();
    QVERIFY(f->openWithModule());
    for (QComboBox* list : f->window.findChildren<QComboBox*>()) {
        if (!list->isEnabled())
            continue; // the port list while the port is open: below
        QVERIFY2(!list->hasFrame(), qPrintable(list->objectName()));
        list->showPopup();
        QAbstractItemView* rows = list->view();
        QTRY_VERIFY(rows->isVisible());
        QCOMPARE(rows->visualRect(rows->model()->index(0, 0)).height(), 16);
        list->hidePopup();
    }
    f->click("btnOpen"); // CLOSE, so the port list can open
    QComboBox* ports = f->list("cbxComm");
    ports->showPopup();
    QAbstractItemView* rows = ports->view();
    QTRY_VERIFY(rows->isVisible());
    // Index 29 is the thirtieth row. With fewer rows the index is invalid, its rectangle is empty
    // and the comparison with 16 fails.
    QCOMPARE(rows->visualRect(rows->model()->index(29, 0)).height(), 16);
    // All thirty rows fit with no more than a frame around them.
    QVERIFY2(rows->window()->height() <= 30 * 16 + 12,
             qPrintable(QString::number(rows->window()->height())));
    ports->hidePopup();
}

void tst_WindowLook::focusMarkShowsOnBluePanel_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("default palette") << false;
    QTest::newRow("dark palette") << true;
}

// The focus mark is whatever changes when the focus arrives by keyboard; on
// the blue panel it must stand out from the panel as an outline should, 3:1.
void tst_WindowLook::focusMarkShowsOnBluePanel()
{
    QFETCH(bool, dark);
    if (dark)
        QApplication::setPalette(darkPalette());
    f = std::make_unique<TWindowFixture>();
    f->window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f->window));
    QWidget* panel = f->control("Panel2");
    const QColor blue = panel->palette().color(QPalette::Window);
    QWidget* list = f->list("cbxComm");
    QWidget* open = f->button("btnOpen");
    // Grabs the panel rather than the control, with a margin of two pixels, so a mark drawn just
    // outside the control's edge is included. geometry() is in the parent's coordinates, so the
    // control must be a direct child of the panel.
    const auto picture = [&](QWidget* control) {
        return panel->grab(control->geometry().adjusted(-2, -2, 2, 2)).toImage();
    };
    // Parks the focus on a third widget, so neither control carries the mark in the reference
    // pictures.
    f->button("btnHelp")->setFocus();
    const QImage listWithout = picture(list), openWithout = picture(open);
    list->setFocus();
    // Reached with Tab, as the keyboard-focus look needs.
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), open);
    const QImage openWith = picture(open);
    QTest::keyClick(open, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), list);
    const QImage listWith = picture(list);

    // Highest contrast with the panel among the pixels the focus changed. It starts at 1.0, the
    // ratio of a colour to itself, so identical pictures fail the 3.0 limit below. Both pictures
    // must have the same size.
    const auto markContrast = [&](const QImage& with, const QImage& without) {
        double best = 1.0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y))
                    best = std::max(best, contrastRatio(QColor::fromRgb(with.pixel(x, y)), blue));
        return best;
    };
    const double onList = markContrast(listWith, listWithout);
    const double onOpen = markContrast(openWith, openWithout);
    qInfo("focus mark against the panel: port list %.2f:1, OPEN %.2f:1", onList, onOpen);
    QVERIFY(onList >= 3.0);
    QVERIFY(onOpen >= 3.0);
}

// Same measurement for a list on p4. The port is opened first, as a disabled list could not take
// the focus.
void tst_WindowLook::focusMarkShowsOnSkyBluePanel()
{
    f = std::make_unique<TWindowFixture>();
    QVERIFY(f->openWithModule());
    f->window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f->window));
    QWidget* panel = f->control("p4");
    QWidget* list = f->list("cbxBand");
    const QRect around = list->geometry().adjusted(-2, -2, 2, 2);
    f->button("btnHelp")->setFocus();
    const QImage without = panel->grab(around).toImage();
    // The reason is passed because plain setFocus() reports OtherFocusReason, which a style may
    // show without a keyboard mark.
    list->setFocus(Qt::TabFocusReason);
    const QImage with = panel->grab(around).toImage();
    const QColor skyBlue = panel->palette().color(QPalette::Window);
    double best = 1.0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y))
                best = std::max(best, contrastRatio(QColor::fromRgb(with.pixel(x, y)), skyBlue));
    qInfo("focus mark on a sky-blue panel's list: %.2f:1", best);
    QVERIFY(best >= 3.0);
}

QTEST_MAIN(tst_WindowLook)
#include "tst_WindowLook.moc"
