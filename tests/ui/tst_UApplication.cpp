// The error box for an error that escapes an event handler, and the program
// going on afterwards.
#include "ui/UApplication.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <stdexcept>

namespace {

// A copy of what the box showed while it was open, since the box is closed before the checks run.
struct TBoxSeen
{
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    bool modal;
    // Whether the button was enabled again while the box was up, which means the TBusy in the
    // handler was already destroyed.
    bool handlerCleanedUp;
};

// Disables a button for the length of a handler, as the window's handlers do.
class TBusy
{
public:
    explicit TBusy(QWidget* w) : FWidget(w) { FWidget->setEnabled(false); }
    // Also runs when an exception unwinds the handler; the test depends on that to see whether
    // clean-up came before the box.
    ~TBusy() { FWidget->setEnabled(true); }
    TBusy(const TBusy&) = delete;
    TBusy& operator=(const TBusy&) = delete;

private:
    // Not owned; the widget must outlive this object, whose destructor still uses it.
    QWidget* FWidget;
};

} // namespace

// The error boxes are modal and hold up the code that caused them, so the tests set up a timer
// beforehand that reads and closes the box from inside its event loop.
class tst_UApplication : public QObject
{
    Q_OBJECT
private slots:
    void fullStopRule_data();
    void fullStopRule();
    void escapedErrorShownAndProgramGoesOn_data();
    void escapedErrorShownAndProgramGoesOn();
    void errorEscapingAnEventIsCaught();
};

// A full stop is added only when the last character sorts after '.', which is 2E. So ',' (2C), '-'
// (2D) and '!' (21) stay as they are, '/' (2F) and '?' (3F) get one, and an empty message stays
// empty.
void tst_UApplication::fullStopRule_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "boom"
                            << "boom.";
    QTest::newRow("full stop") << "ends with dot."
                               << "ends with dot.";
    QTest::newRow("question mark sorts after") << "question?"
                                               << "question?.";
    QTest::newRow("conversion error") << "'' is not a valid integer value"
                                      << "'' is not a valid integer value.";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma sorts before") << "comma,"
                                        << "comma,";
    QTest::newRow("dash sorts before") << "dash-"
                                       << "dash-";
    QTest::newRow("slash sorts after") << "slash/"
                                       << "slash/.";
    QTest::newRow("exclamation sorts before") << "bang!"
                                              << "bang!";
    QTest::newRow("digit") << "value 7"
                           << "value 7.";
    QTest::newRow("non-ASCII letter")
        << QStringLiteral("caf\u00e9") << QStringLiteral("caf\u00e9.");
}

void tst_UApplication::fullStopRule()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(errorBoxText(message), shown);
}

void tst_UApplication::escapedErrorShownAndProgramGoesOn_data()
{
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QString>("shown");
    QTest::newRow("full stop added") << "boom"
                                     << "boom.";
    QTest::newRow("full stop kept") << "Bad value."
                                    << "Bad value.";
}

void tst_UApplication::escapedErrorShownAndProgramGoesOn()
{
    QFETCH(QString, thrown);
    QFETCH(QString, shown);
    QPushButton button(QStringLiteral("throw"));
    int entered = 0;
    connect(&button, &QPushButton::clicked, this, [&] {
        // The error has to be stopped here, inside the slot, because Qt does not support
        // exceptions thrown through its signal code.
        runHandler([&] {
            TBusy busy(&button);
            ++entered;
            throw std::runtime_error(thrown.toStdString());
        });
    });
    button.show();
    QVERIFY(QTest::qWaitForWindowExposed(&button));

    QList<TBoxSeen> boxes;
    QTimer answer;
    // A repeating timer rather than a single shot, because each of the two clicks below opens a
    // box that needs an answer.
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks without a message box record nothing, so the size of boxes can be compared with
        // the number of clicks.
        if (!box)
            return;
        boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                      box->isModal(), button.isEnabled()});
        // Without an OK button the box is still closed, so the test fails at the check of its
        // buttons instead of hanging in the modal loop.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            QTest::mouseClick(ok, Qt::LeftButton);
        else
            box->reject();
    });
    answer.start();

    // The second round shows that the program still works after an error. Had the button stayed
    // disabled, the click would be ignored and entered would remain 1.
    for (int click = 1; click <= 2; ++click) {
        QTest::mouseClick(&button, Qt::LeftButton);
        // Reaching here means the error did not end the program.
        QCOMPARE(entered, click);
        QCOMPARE(boxes.size(), click);
        const TBoxSeen& box = boxes.back();
        QCOMPARE(box.title, QStringLiteral("Network Module Communication Tools"));
        QCOMPARE(box.text, shown);
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box.modal);
        // The handler's clean-up ran before the error was shown.
        QVERIFY(box.handlerCleanedUp);
        QVERIFY(button.isEnabled());
    }
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

namespace {

// An object whose own event handling fails, with no Qt frames between it and
// the application's dispatch.
class TFailingObject : public QObject
{
public:
    // Only the User event fails; the rest goes to QObject as usual.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("failed here");
        return QObject::event(e);
    }
};

} // namespace

void tst_UApplication::errorEscapingAnEventIsCaught()
{
    QString seen;
    // Must be started before sendEvent, which does not return until this callback has closed the
    // box.
    QTimer::singleShot(50, this, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = box->windowTitle() + u'|' + box->text();
            box->accept();
        }
    });
    TFailingObject failing;
    QEvent event(QEvent::User);
    // The handler threw and so gave no result; the dispatch reports the event as not handled.
    QCOMPARE(QCoreApplication::sendEvent(&failing, &event), false);
    QCOMPARE(seen, QStringLiteral("Network Module Communication Tools|failed here."));
}

// QTEST_MAIN would create a plain QApplication. The test of an escaping event error needs the
// dispatch of TApplication, which must also exist before any widget is made.
int main(int argc, char** argv)
{
    TApplication app(argc, argv);
    tst_UApplication t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_UApplication.moc"
