// The main window's start-up state, connection workflow and parameter display,
// driven through its real widgets against a simulated module.
#include "TWindowFixture.h"

#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>

#include "link/UComm.h"

#include <memory>

namespace {

// Presses and types into the widgets of a real main window and compares what they show with the
// state of a simulated module. Every test row gets its own TWindowFixture, so no port, window or
// module state passes to the next. Connection tests go through btnOpen and then wait for the poll
// or a delayed reply; display tests mostly call ShowParameters and CollectParameters, which turn a
// parameter block into widget contents and back. Tests that type into the ID fields connect first,
// because the parameter panels are disabled until a module is found.
const QColor Gray(128, 128, 128);
const QColor Green(0, 128, 0);
// Object names of the controls that follow the module's presence. btnOpen and btnHelp are not
// among them, as they are usable from the start.
const char* const ParameterButtons[] = {"btnSet", "btnRead", "btnDefault"};
const char* const ParameterPanels[] = {"p1", "p2", "p3", "p4"};

} // namespace

Q_DECLARE_METATYPE(TParamBlock)

class tst_UMainForm : public QObject
{
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<TWindowFixture>(); }
    // Destroying the window closes its port, which leaves the port free for the next row.
    void cleanup() { f.reset(); }

    void startUpState();
    void openFindsModuleAndReadsIt();
    void openWithoutAnswerStaysOpenNotFound();
    void openFailureLeavesPortClosed();
    void itemTwentyOpensPortTwenty();
    void identitySplitShown_data();
    void identitySplitShown();
    void lostModuleClosesPort();
    void closeWithModuleFound();
    void closeWhileExchangeWaits();
    void pollFindsReturningModule();
    void portTooltipsNameDevices();
    void destroyingWindowClosesPort();
    void closingWindowDuringCommandShowsNoResult();

    void blockShownAndCollected();
    void outOfRangeCodeClearsOnlyItsList_data();
    void outOfRangeCodeClearsOnlyItsList();
    void unknownBandLeavesNoFrequencyAndNoError();
    void frequencyFollowsBandAndChannel();
    void frequencyUsesLocaleSeparator();
    void idTextFromCodeIsRightAligned_data();
    void idTextFromCodeIsRightAligned();
    void idKeyFilter_data();
    void idKeyFilter();
    void pasteMakesNonHexZero();
    void backspaceErasesToZero();

private:
    void verifyParameterControlsEnabled(bool on);
    std::unique_ptr<TWindowFixture> f;
};

void tst_UMainForm::verifyParameterControlsEnabled(bool on)
{
    // A failed comparison returns from this helper alone; the calling test is marked as failed but
    // goes on.
    for (const char* name : ParameterButtons)
        QCOMPARE(f->button(name)->isEnabled(), on);
    for (const char* name : ParameterPanels) {
        QWidget* panel = f->control(name);
        QCOMPARE(panel->isEnabled(), on);
        // A child of a disabled panel reports itself disabled, but enabling the panel does not
        // enable a child that was disabled on its own, so the children are checked one by one.
        for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QCOMPARE(child->isEnabled(), on);
    }
}

void tst_UMainForm::startUpState()
{
    verifyParameterControlsEnabled(false);
    for (const char* name : {"btnOpen", "btnHelp"})
        QVERIFY(f->button(name)->isEnabled());
    QVERIFY(f->list("cbxComm")->isEnabled());
    QCOMPARE(f->list("cbxComm")->currentText(), QStringLiteral("COM1"));
    QCOMPARE(f->list("cbxComm")->count(), 30);
    // Items count from 0 and ports from 1, so position 19 is port 20. The capitals differ from
    // those of COM1.
    QCOMPARE(f->list("cbxComm")->itemText(19), QStringLiteral("Com20"));
    // The start-up text has a blank before the exclamation mark; the text after a search or a
    // close has none.
    QCOMPARE(f->status(), QStringLiteral("Device Not Found !"));
    QCOMPARE(f->light(), Gray);
    QCOMPARE(f->button("btnOpen")->text(), QStringLiteral("OPEN"));
    QCOMPARE(f->text("edtNetID"), QStringLiteral("00000000"));
    QCOMPARE(f->text("edtNodeID"), QStringLiteral("0000"));
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("433.92 MHz"));
    // Before any module has been read, the widgets already hold the default block.
    QCOMPARE(f->window.CollectParameters(), defaultParameters());
    QVERIFY(!f->window.polling());
    QCOMPARE(f->window.windowTitle(), QStringLiteral("Network Module Communication Tools"));
    QCOMPARE(f->window.size(), QSize(615, 506));
    // Every control in the window's 13-pixel font; panel labels bold.
    for (const char* name : {"Label3", "edtNetID", "cbxBand", "lblStatus", "btnSet"})
        QCOMPARE(f->control(name)->font().pixelSize(), 13);
    QVERIFY(f->control("Label3")->font().bold());
    QVERIFY(!f->control("lblStatus")->font().bold());
    const QPoint offCentre =
        f->window.geometry().center() - f->window.screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 6, "window not centred on the screen"); // frame slack
}

void tst_UMainForm::openFindsModuleAndReadsIt()
{
    // Must come before opening, since opening ends with reading the parameters.
    f->module().setParameters(sampleBlock());
    QVERIFY(f->openWithModule());
    QCOMPARE(f->status(), QStringLiteral("Device Found!"));
    QCOMPARE(f->text("edtModel"), QStringLiteral("NM433"));
    QCOMPARE(f->text("edtVer"), QStringLiteral("V1.2"));
    QCOMPARE(f->button("btnOpen")->text(), QStringLiteral("CLOSE"));
    QCOMPARE(f->light(), Green);
    QVERIFY(!f->list("cbxComm")->isEnabled());
    QVERIFY(f->button("btnOpen")->isEnabled());
    verifyParameterControlsEnabled(true);
    QCOMPARE(f->window.CollectParameters(), sampleBlock());
    // Identify, then Read, and nothing else.
    QCOMPARE(f->module().received(), QByteArray::fromHex("AAFAAAAAFA01"));
    QVERIFY(f->modals.seen.isEmpty());
}

void tst_UMainForm::openWithoutAnswerStaysOpenNotFound()
{
    f->module().setSilent(true);
    f->click("btnOpen");
    // An open port without a module is a state of its own: the light and the button follow the
    // port, the status and the panels follow the module.
    QVERIFY(f->window.portOpen());
    QCOMPARE(f->status(), QStringLiteral("Device Not Found!"));
    QCOMPARE(f->button("btnOpen")->text(), QStringLiteral("CLOSE"));
    QCOMPARE(f->light(), Green);
    // A search that finds nothing does not start the poll.
    QVERIFY(!f->window.polling());
    verifyParameterControlsEnabled(false);
    // CLOSE without a module: closed, status and poll as they were.
    f->click("btnOpen");
    QVERIFY(!f->window.portOpen());
    QCOMPARE(f->status(), QStringLiteral("Device Not Found!"));
    QCOMPARE(f->light(), Gray);
    QVERIFY(f->list("cbxComm")->isEnabled());
}

void tst_UMainForm::openFailureLeavesPortClosed()
{
    // Names the device behind port 1; a path that does not exist makes opening fail.
    qputenv("NETMODTOOL_COM1", "/nonexistent/tty");
    f->click("btnOpen");
    QVERIFY(!f->window.portOpen());
    QCOMPARE(f->status(), QStringLiteral("Device Not Found!"));
    QCOMPARE(f->light(), Gray);
    QCOMPARE(f->button("btnOpen")->text(), QStringLiteral("OPEN"));
    // The list and the button stay usable, so another port can be tried.
    QVERIFY(f->list("cbxComm")->isEnabled());
    QVERIFY(f->button("btnOpen")->isEnabled());
}

void tst_UMainForm::itemTwentyOpensPortTwenty()
{
    TSimOnPort twenty(20);
    // With the module on port 1 silent, the one on port 20 is the one left to be found.
    f->module().setSilent(true);
    f->list("cbxComm")->setCurrentIndex(19);
    f->click("btnOpen");
    QVERIFY(f->window.deviceFound());
    QCOMPARE(twenty.module.received().left(3), QByteArray::fromHex("AAFAAA"));
    // Nothing was sent to port 1, so the position in the list really chose the port.
    QVERIFY(f->module().received().isEmpty());
}

void tst_UMainForm::identitySplitShown_data()
{
    QTest::addColumn<QByteArray>("identity");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("version");
    // The rows fit a split by position: the model is the text before the underscore, the next
    // three characters are skipped, and the rest is the version. RF915_xyzV2.07 gives RF915 and
    // V2.07.
    QTest::newRow("model and version") << QByteArray("RF915_xyzV2.07") << "RF915"
                                       << "V2.07";
    // Without an underscore the model is empty and the first three characters are skipped, which
    // leaves DEFG.
    QTest::newRow("no underscore") << QByteArray("ABCDEFG") << ""
                                   << "DEFG";
    QTest::newRow("starts with underscore") << QByteArray("_abcV3") << ""
                                            << "V3";
}

void tst_UMainForm::identitySplitShown()
{
    QFETCH(QByteArray, identity);
    QFETCH(QString, model);
    QFETCH(QString, version);
    f->module().setIdentity(identity);
    QVERIFY(f->openWithModule());
    QCOMPARE(f->text("edtModel"), model);
    QCOMPARE(f->text("edtVer"), version);
}

void tst_UMainForm::lostModuleClosesPort()
{
    QVERIFY(f->openWithModule());
    f->module().vanish();
    QElapsedTimer clock;
    clock.start();
    // Nothing is pressed here; the poll has to notice the loss and close the port.
    QTRY_VERIFY_WITH_TIMEOUT(!f->window.portOpen(), 4000);
    // The limit is tighter than the wait above, so a slow close fails with its measured time
    // instead of a bare time-out.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(f->status(), QStringLiteral("Device Not Found!"));
    verifyParameterControlsEnabled(false);
    QCOMPARE(f->light(), Gray);
    QCOMPARE(f->button("btnOpen")->text(), QStringLiteral("OPEN"));
    QVERIFY(f->list("cbxComm")->isEnabled());
    // The model field keeps the lost module's name.
    QCOMPARE(f->text("edtModel"), QStringLiteral("NM433"));
}

void tst_UMainForm::closeWithModuleFound()
{
    f->module().setParameters(sampleBlock());
    QVERIFY(f->openWithModule());
    QElapsedTimer clock;
    clock.start();
    f->click("btnOpen");
    // The click returns after its handler has ended, so this is the duration of the close itself.
    // It has to contain a pause of at least 400 ms and still end within 1.5 seconds.
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(elapsed >= 400 && elapsed < 1500, qPrintable(QString::number(elapsed)));
    QVERIFY(!f->window.portOpen());
    QVERIFY(!f->window.polling());
    QCOMPARE(f->status(), QStringLiteral("Device Not Found!"));
    QCOMPARE(f->light(), Gray);
    // The values read from the module are replaced by the defaults.
    QCOMPARE(f->window.CollectParameters(), defaultParameters());
    verifyParameterControlsEnabled(false);
}

void tst_UMainForm::closeWhileExchangeWaits()
{
    f->module().setParameters(sampleBlock());
    QVERIFY(f->openWithModule());
    // Set after opening, so that opening is not slowed. A reply after 250 ms leaves the timer
    // below, at 60 ms, room to fire in the middle of the READ.
    f->module().setReplyDelay(250);
    bool closeRan = false;
    // Runs inside the event loop that the READ keeps turning while it waits, so the second click
    // arrives nested in the first.
    QTimer::singleShot(60, &f->window, [&] {
        // Confirms that the exchange is still under way. A failure here leaves the lambda early
        // with closeRan false, which the check after the click reports too.
        QVERIFY(f->window.linkBusy());
        f->click("btnOpen");
        // The port stays open; the window turns to not-found with defaults.
        QVERIFY(f->window.portOpen());
        QCOMPARE(f->button("btnOpen")->text(), QStringLiteral("CLOSE"));
        QCOMPARE(f->light(), Green);
        QCOMPARE(f->status(), QStringLiteral("Device Not Found!"));
        QCOMPARE(f->window.CollectParameters(), defaultParameters());
        QVERIFY(!f->window.polling());
        closeRan = true;
    });
    // Returns after the delayed reply has been handled, long after the timer has fired.
    f->click("btnRead");
    QVERIFY(closeRan);
    // The waiting READ still succeeds and shows the module's values.
    QCOMPARE(f->window.CollectParameters(), sampleBlock());
    QVERIFY(f->modals.seen.isEmpty());
    QVERIFY(f->window.portOpen());
}

void tst_UMainForm::pollFindsReturningModule()
{
    // A module lost and closed by the poll; the poll keeps running and finds
    // it again after the port is reopened.
    QVERIFY(f->openWithModule());
    // The module stays in place but stops answering, so it can be found again later.
    f->module().setSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(!f->window.portOpen(), 4000);
    // A close by the poll leaves the poll running, unlike a close with the button.
    QVERIFY(f->window.polling());
    f->click("btnOpen");
    QVERIFY(f->window.portOpen());
    // The module is still silent, so reopening gives an open port and no module.
    QVERIFY(!f->window.deviceFound());
    f->module().setSilent(false);
    // No button is pressed after the module speaks again; the next poll has to find it.
    QTRY_VERIFY_WITH_TIMEOUT(f->window.deviceFound(), 4000);
    QCOMPARE(f->status(), QStringLiteral("Device Found!"));
}

void tst_UMainForm::portTooltipsNameDevices()
{
    QComboBox* ports = f->list("cbxComm");
    // The first line names the device; details follow.
    const auto device = [&](int item) {
        const QString tip = ports->itemData(item, Qt::ToolTipRole).toString();
        // Keeps the first line up to a blank and an opening parenthesis, which leaves the bare
        // device path.
        return tip.section(u'\n', 0, 0).section(QStringLiteral(" ("), 0, 0);
    };
    QCOMPARE(device(0), f->module().devicePath());
    // Position 10 is port 11; position 29, the last of the thirty, is port 30.
    QCOMPARE(device(10), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(device(29), QStringLiteral("/dev/ttyS9"));
}

void tst_UMainForm::destroyingWindowClosesPort()
{
    // Port 2, so that this second window does not compete with the fixture's for port 1.
    TSimOnPort two(2);
    auto window = std::make_unique<TfrmMain>();
    window->findChild<QComboBox*>(QStringLiteral("cbxComm"))->setCurrentIndex(1);
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("btnOpen")), Qt::LeftButton);
    QVERIFY(window->deviceFound());
    TKVComm other;
    // A port can be held once, so a failed open proves that the window has it.
    QVERIFY(!other.Open(2)); // held by the window
    window.reset();
    // Succeeds if destroying the window, without pressing CLOSE, gave the port back.
    QVERIFY(other.Open(2));
}

void tst_UMainForm::closingWindowDuringCommandShowsNoResult()
{
    QVERIFY(f->openWithModule());
    // A silent module keeps the READ waiting, so the close after 50 ms falls into the middle of
    // it.
    f->module().setSilent(true);
    QTimer::singleShot(50, &f->window, [&] { f->window.close(); });
    f->click("btnRead");
    QVERIFY(!f->window.isVisible());
    // The command ends without an answer after the window is closed, and that result must not pop
    // up.
    QVERIFY(f->modals.seen.isEmpty());
}

void tst_UMainForm::blockShownAndCollected()
{
    f->window.ShowParameters(sampleBlock());
    const QStringList expected = {"05", "470", "115200", "0", "14400", "7", "2", "Even"};
    const char* const lists[] = {"cbxChannel",  "cbxBand",    "cbxDataRate", "cbxPower",
                                 "cbxBaudRate", "cbxDataBit", "cbxStop",     "cbxParity"};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(f->list(lists[i])->currentText(), expected[i]);
    QCOMPARE(f->text("edtNetID"), QStringLiteral("1234ABCD"));
    QCOMPARE(f->text("edtNodeID"), QStringLiteral("00FF"));
    // Channel 5 of the 470 band lies four steps of 1 MHz above channel 1: 470.92 + 4 = 474.92.
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("474.92 MHz"));
    // The round trip: what was shown is collected again as the same bytes.
    QCOMPARE(f->window.CollectParameters(), sampleBlock());
}

void tst_UMainForm::outOfRangeCodeClearsOnlyItsList_data()
{
    // Position of the changed byte in the block; the other bytes keep the sample's values.
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("list");
    QTest::addColumn<int>("collectedAs");
    // A list without a selection collects as position -1.
    QTest::newRow("channel 0") << 0 << 0 << "cbxChannel" << 0x00;
    QTest::newRow("channel 41") << 0 << 41 << "cbxChannel" << 0x00;
    QTest::newRow("band 5") << 1 << 5 << "cbxBand" << 0x00;
    // The last column tells how a list is coded. Where codes start at 1 the byte is position + 1,
    // so no selection gives 0x00; where they start at 0 it is the position itself, so -1 cut to a
    // byte gives 0xFF.
    QTest::newRow("data rate 10") << 2 << 10 << "cbxDataRate" << 0xFF;
    QTest::newRow("power 8") << 3 << 8 << "cbxPower" << 0xFF;
    // This byte is collected just as it was sent, so it is the check for position -1 that shows
    // the list was cleared.
    QTest::newRow("baud FF") << 4 << 0xFF << "cbxBaudRate" << 0xFF;
    QTest::newRow("data bits 4") << 5 << 4 << "cbxDataBit" << 0x00;
    QTest::newRow("stop 0") << 6 << 0 << "cbxStop" << 0x00;
    QTest::newRow("parity 4") << 7 << 4 << "cbxParity" << 0x00;
}

void tst_UMainForm::outOfRangeCodeClearsOnlyItsList()
{
    QFETCH(int, byte);
    QFETCH(int, code);
    QFETCH(QString, list);
    QFETCH(int, collectedAs);
    TParamBlock block = sampleBlock();
    block.bytes[std::size_t(byte)] = std::uint8_t(code);
    f->window.ShowParameters(block);
    QCOMPARE(f->list(qPrintable(list))->currentIndex(), -1);
    TParamBlock expected = sampleBlock();
    expected.bytes[std::size_t(byte)] = std::uint8_t(collectedAs);
    // Comparing the whole block shows that the seven other lists and both IDs were left alone.
    QCOMPARE(f->window.CollectParameters(), expected);
}

void tst_UMainForm::unknownBandLeavesNoFrequencyAndNoError()
{
    TParamBlock block = defaultParameters();
    // The bands have the codes 1 to 4, so 5 selects nothing and there is no base for a frequency.
    block.bytes[TParamBlock::Band] = 5;
    f->module().setParameters(block);
    QVERIFY(f->openWithModule()); // the poll still starts
    QCOMPARE(f->text("edtFrequency"), QString());
    QVERIFY(f->modals.seen.isEmpty());
    // Choosing a band brings the frequency back.
    f->list("cbxBand")->setCurrentIndex(0);
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("433.92 MHz"));
}

void tst_UMainForm::frequencyFollowsBandAndChannel()
{
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("433.92 MHz"));
    // Twenty steps above channel 1: 434.92 - 433.92 = 1.00 MHz, so a step in the 433 band is 0.05
    // MHz.
    f->list("cbxChannel")->setCurrentIndex(20); // "21"
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("434.92 MHz"));
    f->list("cbxBand")->setCurrentIndex(3); // "915"
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("915.92 MHz"));
    // The step depends on the band. Here it is 1 MHz: 470.92 + 20 = 490.92 for channel 21.
    f->list("cbxBand")->setCurrentIndex(1); // "470"
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("490.92 MHz"));
}

void tst_UMainForm::frequencyUsesLocaleSeparator()
{
    f->window.setLocale(QLocale(QLocale::German, QLocale::Germany));
    // The locale change alone must rewrite the field, with no list touched.
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("433,92 MHz"));
    f->list("cbxBand")->setCurrentIndex(2);
    // A later change of band has to keep the new separator as well.
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("868,92 MHz"));
    f->window.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(f->text("edtFrequency"), QStringLiteral("868.92 MHz"));
}

void tst_UMainForm::idTextFromCodeIsRightAligned_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("netId");
    QTest::addColumn<QString>("nodeId");
    // Short text is filled with zeros on the left, as a number would be.
    QTest::newRow("shorter") << "1A"
                             << "0000001A"
                             << "001A";
    // Text that is too long loses its front: the last eight or four characters stay.
    QTest::newRow("longer") << "123456789ABC"
                            << "56789ABC"
                            << "9ABC";
    // A character that is no hex digit becomes 0 and keeps its place, so "1 2" turns into 102 and
    // not 12.
    QTest::newRow("space") << "1 2"
                           << "00000102"
                           << "0102";
    QTest::newRow("lower case") << "abcd"
                                << "0000ABCD"
                                << "ABCD";
    QTest::newRow("not hex") << "G1-Z"
                             << "00000100"
                             << "0100";
    QTest::newRow("empty") << ""
                           << "00000000"
                           << "0000";
}

void tst_UMainForm::idTextFromCodeIsRightAligned()
{
    QFETCH(QString, text);
    QFETCH(QString, netId);
    QFETCH(QString, nodeId);
    auto* net = f->control<THexEdit>("edtNetID");
    auto* node = f->control<THexEdit>("edtNodeID");
    // Text set from code is aligned to the right, whereas pasted text runs from the cursor to the
    // right.
    net->setAlignedText(text);
    node->setAlignedText(text);
    QCOMPARE(net->positionsText(), netId);
    QCOMPARE(node->positionsText(), nodeId);
}

void tst_UMainForm::idKeyFilter_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("nodeId");
    // Typed from the first position of NODE ID "12AB".
    QTest::newRow("g") << "g"
                       << "12AB";
    QTest::newRow("minus") << "-"
                           << "12AB";
    QTest::newRow("space") << " "
                           << "12AB";
    QTest::newRow("lower a") << "a"
                             << "A2AB";
    QTest::newRow("digits overwrite and move on") << "90"
                                                  << "90AB";
    // The minus and the x are passed over without using up a position, so 3 lands right after F.
    QTest::newRow("mixed") << "f-x3"
                           << "F3AB";
}

void tst_UMainForm::idKeyFilter()
{
    QFETCH(QString, typed);
    QFETCH(QString, nodeId);
    // Connected first because the ID fields are disabled without a module, and a disabled field
    // takes no keys.
    QVERIFY(f->openWithModule());
    auto* node = f->control<THexEdit>("edtNodeID");
    node->setAlignedText(QStringLiteral("12AB"));
    node->setFocus();
    // Set after the focus, so that nothing done on taking the focus can move the starting
    // position.
    node->setCursorPosition(0);
    QTest::keyClicks(node, typed);
    QCOMPARE(node->positionsText(), nodeId);
}

void tst_UMainForm::pasteMakesNonHexZero()
{
    QVERIFY(f->openWithModule());
    auto* net = f->control<THexEdit>("edtNetID");
    // Becomes A B 0 0 1 2 from the first position; the last two positions keep the zeros they had.
    QGuiApplication::clipboard()->setText(QStringLiteral("ab-G12"));
    net->setCursorPosition(0);
    // Ctrl+V is filtered out like any control character; Shift+Insert pastes.
    QTest::keyClick(net, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(net->positionsText(), QStringLiteral("00000000"));
    QTest::keyClick(net, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(net->positionsText(), QStringLiteral("AB001200"));
    // Ctrl+Insert copies, Shift+Delete cuts.
    net->selectAll();
    QTest::keyClick(net, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AB001200"));
    QTest::keyClick(net, Qt::Key_C, Qt::ControlModifier);
    // Text the field cannot hold: if Ctrl+C copied the selection, AB001200 would take its place.
    QGuiApplication::clipboard()->setText(QStringLiteral("x"));
    net->selectAll();
    QTest::keyClick(net, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("x"));
}

void tst_UMainForm::backspaceErasesToZero()
{
    QVERIFY(f->openWithModule());
    auto* node = f->control<THexEdit>("edtNodeID");
    node->setAlignedText(QStringLiteral("12AB"));
    node->setFocus();
    node->end(false);
    // Each press zeroes the position before the cursor and steps back: 12AB, 12A0, 1200. The field
    // keeps its length.
    QTest::keyClick(node, Qt::Key_Backspace);
    QTest::keyClick(node, Qt::Key_Backspace);
    QCOMPARE(node->positionsText(), QStringLiteral("1200"));
    const TParamBlock block = f->window.CollectParameters();
    // The first two digits go into the first byte, so 1200 is stored as 0x12, 0x00.
    QCOMPARE(int(block.bytes[TParamBlock::NodeId]), 0x12);
    QCOMPARE(int(block.bytes[TParamBlock::NodeId + 1]), 0x00);
    // Delete erases in place too.
    node->home(false);
    QTest::keyClick(node, Qt::Key_Delete);
    // Delete zeroes the position at the cursor; the digits behind it do not move up.
    QCOMPARE(node->positionsText(), QStringLiteral("0200"));
}

QTEST_MAIN(tst_UMainForm)
#include "tst_UMainForm.moc"
