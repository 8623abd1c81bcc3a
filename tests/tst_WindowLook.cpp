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
    // setColor() with a group changes that group alone, so all three are filled. Disabled gets
    // grey for its text roles, which makes greyed widgets differ from live ones as they do on a
    // real desktop.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor fg = g == QPalette::Disabled ? grey : text;
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::WindowText, fg);
        p.setColor(g, QPalette::Base, base);
        p.setColor(g, QPalette::AlternateBase, window);
        p.setColor(g, QPalette::Text, fg);
        p.setColor(g, QPalette::Button, window);
        p.setColor(g, QPalette::ButtonText, fg);
        // The bevel shades are derived from the window colour: 150 is half as bright again for
        // lighter(), and brightness divided by 1.5 for darker().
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

// These are object names looked up in the window at run time, so a widget renamed there has to be
// renamed here too.
const char* const PanelLabels[] = {"Label1",  "Label2",  "Label3", "Label4", "Label5",
                                   "Label6",  "Label7",  "Label8", "Label9", "Label10",
                                   "Label11", "Label12", "Label13"};
const char* const PanelEdits[] = {"edtModel", "edtVer", "edtNetID", "edtNodeID", "edtFrequency"};
const char* const PanelLists[] = {"cbxBaudRate", "cbxParity",  "cbxDataBit",  "cbxStop",
                                  "cbxBand",     "cbxChannel", "cbxDataRate", "cbxPower"};

// Text people must read; greyed text still has to be made out.
constexpr double ReadableRatio = 4.5;
constexpr double GreyedRatio = 3.0;

// Asks the style for the text part of the closed list. Its arrow and frame are left out, as their
// colours would be measured along with the text.
QRect listTextArea(QComboBox* list)
{
    QStyleOptionComboBox opt;
    opt.initFrom(list);
    opt.editable = false;
    // The frame takes room from the text field, so the option must say what the widget really has.
    opt.frame = list->hasFrame();
    return list->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField,
                                         list);
}

// Leaves out the indicator, whose border and tick are not text.
QRect checkBoxTextArea(QCheckBox* box)
{
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
}

} // namespace

class tst_WindowLook : public QObject
{
    Q_OBJECT
private slots:
    // Taken once, before a test row replaces the palette, so cleanup() has the original to go back
    // to.
    void initTestCase() { FDesktop = QApplication::palette(); }
    void cleanup()
    {
        // Runs after each data row, also after a failed one, so a dark palette cannot leak into
        // the next. The window goes first and does not see the palette change back.
        f.reset();
        QApplication::setPalette(FDesktop);
    }

    void textReadableOnPanels_data();
    void textReadableOnPanels();

private:
    void check(QWidget* w, const TTextContrast& m);
    std::unique_ptr<TWindowFixture> f;
    QPalette FDesktop;
};

void tst_WindowLook::check(QWidget* w, const TTextContrast& m)
{
    // The widget's state at this moment picks the limit, so a label that is greyed by mistake
    // would be held to the lower one.
    const double atLeast = w->isEnabled() ? ReadableRatio : GreyedRatio;
    // The first arg() fills %1 to %4 in one pass; the second adds the ratio with two decimals, so
    // 4.5 reads "4.50:1".
    const QString seen = QStringLiteral("%1%2: %3 on %4, %5:1")
                             .arg(w->objectName(), w->isEnabled() ? "" : " (greyed)", m.text.name(),
                                  m.background.name())
                             .arg(m.ratio, 0, 'f', 2);
    qInfo("%s", qPrintable(seen));
    // A failure returns from check() only, not from the test that called it, so the widgets after
    // it are still measured and reported in the same run.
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
    // Comes before the window is made, so that the window is built under this palette from the
    // start.
    if (dark)
        QApplication::setPalette(darkPalette());
    f = std::make_unique<TWindowFixture>();
    if (moduleFound)
        QVERIFY(f->openWithModule());
    // Makes sure the row shows the state it is named for: the panel is enabled only once a module
    // is found, and check() picks its limits from that.
    QCOMPARE(f->control("p2")->isEnabled(), moduleFound);

    for (const char* name : PanelLabels)
        check(f->control(name), measureWidgetText(f->control(name)));
    auto* autoAdd = f->control<QCheckBox>("cbAutoAdd");
    // Only the caption's area is measured, while a label is measured whole.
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

// Widgets and palettes need a QApplication, which the GUILESS form would not create.
QTEST_MAIN(tst_WindowLook)
#include "tst_WindowLook.moc"
