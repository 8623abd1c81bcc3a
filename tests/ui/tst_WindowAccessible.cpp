// What a screen reader learns from the main window, through Qt's accessibility
// interfaces (the same ones the AT-SPI bridge reads).
#include "TWindowFixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QLabel>

#include <memory>

namespace {

// Gives a widget's interface as a screen reader would get it. qFatal() ends the program when there
// is none, so callers use the result without a null check. Qt keeps ownership of the interface, so
// callers must not delete it.
QAccessibleInterface* accessible(QWidget* w)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    if (!iface)
        qFatal("no accessible interface for %s", qPrintable(w->objectName()));
    return iface;
}

} // namespace

class tst_WindowAccessible : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs init() and cleanup() around each data row as well, so text set in one row
    // cannot reach the next.
    void init() { f = std::make_unique<TWindowFixture>(); }
    void cleanup() { f.reset(); }

    void fieldsNamedByTheirLabels_data();
    void fieldsNamedByTheirLabels();
    void idFieldsReadAsShown_data();
    void idFieldsReadAsShown();
    void portItemsDescribed();

private:
    std::unique_ptr<TWindowFixture> f;
};

// A row names the label, its field, the name to be announced and the role. Both object names are
// looked up at run time, so renaming a widget in the window means changing its row here.
void tst_WindowAccessible::fieldsNamedByTheirLabels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QAccessible::Role>("role");
    const auto edit = QAccessible::EditableText;
    const auto list = QAccessible::ComboBox;
    QTest::newRow("model") << "Label1"
                           << "edtModel"
                           << "Model" << edit;
    QTest::newRow("version") << "Label2"
                             << "edtVer"
                             << "Version" << edit;
    QTest::newRow("net id") << "Label3"
                            << "edtNetID"
                            << "NET ID" << edit;
    QTest::newRow("node id") << "Label4"
                             << "edtNodeID"
                             << "NODE ID" << edit;
    QTest::newRow("baud rate") << "Label5"
                               << "cbxBaudRate"
                               << "Baud Rate" << list;
    QTest::newRow("parity") << "Label6"
                            << "cbxParity"
                            << "Parity" << list;
    QTest::newRow("data bit") << "Label7"
                              << "cbxDataBit"
                              << "Data bit" << list;
    QTest::newRow("stop") << "Label8"
                          << "cbxStop"
                          << "Stop" << list;
    QTest::newRow("band") << "Label9"
                          << "cbxBand"
                          << "Band" << list;
    QTest::newRow("channel") << "Label10"
                             << "cbxChannel"
                             << "Channel" << list;
    QTest::newRow("data rate") << "Label11"
                               << "cbxDataRate"
                               << "Data Rate" << list;
    QTest::newRow("power") << "Label12"
                           << "cbxPower"
                           << "Power" << list;
    QTest::newRow("frequency") << "Label13"
                               << "edtFrequency"
                               << "Frequency" << edit;
}

void tst_WindowAccessible::fieldsNamedByTheirLabels()
{
    QFETCH(QString, label);
    QFETCH(QString, field);
    QFETCH(QString, name);
    QFETCH(QAccessible::Role, role);
    QWidget* control = f->control(qPrintable(field));
    // The buddy link is checked first because Qt derives both the accessible name and the label
    // relation from it. If it breaks, the test stops here, at the cause.
    QCOMPARE(f->control<QLabel>(qPrintable(label))->buddy(), control);
    QAccessibleInterface* iface = accessible(control);
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    // A screen reader also finds the pair from either side.
    const auto labels = iface->relations(QAccessible::Label);
    // relations() returns pairs of an interface and a relation. The label has to be among them,
    // not the only one, and is recognised by its object pointer.
    QVERIFY2(std::any_of(
                 labels.cbegin(), labels.cend(),
                 [&](const auto& r) { return r.first->object() == f->control(qPrintable(label)); }),
             "the field does not know its label");
}

// The rows place zeros inside, throughout and in front, where a reading that trimmed or blanked
// them would differ from the text on screen.
void tst_WindowAccessible::idFieldsReadAsShown_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("shown");
    QTest::newRow("zeros inside") << "edtNetID"
                                  << "10203040";
    QTest::newRow("all zero") << "edtNetID"
                              << "00000000";
    QTest::newRow("leading zero") << "edtNodeID"
                                  << "0A0F";
}

void tst_WindowAccessible::idFieldsReadAsShown()
{
    QFETCH(QString, field);
    QFETCH(QString, shown);
    QVERIFY(f->openWithModule());
    auto* edit = f->control<THexEdit>(qPrintable(field));
    edit->setAlignedText(shown);
    QAccessibleInterface* iface = accessible(edit);
    QCOMPARE(iface->text(QAccessible::Value), shown);
    QAccessibleTextInterface* text = iface->textInterface();
    QVERIFY(text);
    QCOMPARE(text->characterCount(), int(shown.size()));
    QCOMPARE(text->text(0, text->characterCount()), shown);
    // text() takes a start and an end offset with the end left out, while mid() takes a start and
    // a length. For "10203040" both give "20", for "0A0F" both give "0F".
    QCOMPARE(text->text(2, 4), shown.mid(2, 2));
    QVERIFY(iface->state().editable);
    // Text set by an assistive tool goes through the same clean-up.
    iface->setText(QAccessible::Value, QStringLiteral("x1"));
    // The "x" is dropped and the "1" moves to the last position behind zeros: a field of four
    // positions reads "0001", one of eight "00000001".
    QCOMPARE(edit->positionsText(), QString(edit->positions() - 1, u'0') + u'1');
}

void tst_WindowAccessible::portItemsDescribed()
{
    QComboBox* ports = f->list("cbxComm");
    QAccessibleInterface* list = accessible(ports);
    QCOMPARE(list->text(QAccessible::Name), QStringLiteral("Port"));
    QCOMPARE(list->text(QAccessible::Value), QStringLiteral("COM1"));
    QCOMPARE(list->text(QAccessible::Description), ports->toolTip());
    // Each item of the open list carries its tooltip as its description.
    ports->showPopup();
    // The popup may need some turns of the event loop to appear, so the check is repeated until it
    // is visible or times out.
    QTRY_VERIFY(ports->view()->isVisible());
    QAccessibleInterface* rows = accessible(ports->view());
    int described = 0;
    for (int i = 0; i < rows->childCount(); ++i) {
        QAccessibleInterface* row = rows->child(i);
        // Children of the view are matched to items by their name, not by index. A child whose
        // text is no item's gives -1 and is skipped.
        const int item = ports->findText(row->text(QAccessible::Name));
        if (item < 0)
            continue;
        QCOMPARE(row->text(QAccessible::Description),
                 ports->itemData(item, Qt::ToolTipRole).toString());
        ++described;
    }
    ports->hidePopup();
    // Without this count the loop would also pass if the view exposed no rows at all. The popup is
    // closed first, so a mismatch here does not leave it open.
    QCOMPARE(described, ports->count());
}

QTEST_MAIN(tst_WindowAccessible)
#include "tst_WindowAccessible.moc"
