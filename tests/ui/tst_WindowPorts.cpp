// The port controls: why a port does not open, through the real serial path.
#include "TEndedPid.h"
#include "TWindowFixture.h"

#include "link/UComm.h"
#include "link/UOpenFailure.h"
#include "ui/UPortList.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Everything written to the process's stderr while it lives.
class TStderrCapture
{
public:
    // Redirects at descriptor level, so text that bypasses the C library's stderr stream is caught
    // too. The flush comes first: output still buffered from before would otherwise land in the
    // capture.
    TStderrCapture()
    {
        FFile.open();
        std::fflush(stderr);
        FSaved = dup(STDERR_FILENO);
        dup2(FFile.handle(), STDERR_FILENO);
    }
    ~TStderrCapture() { restore(); }
    // Puts the real stderr back before reading, so later failure messages are not swallowed. The
    // writes moved the file offset that both descriptors share, hence the seek to the start.
    QString text()
    {
        restore();
        FFile.seek(0);
        return QString::fromLocal8Bit(FFile.readAll());
    }

private:
    // Runs twice when text() was called, from there and from the destructor; FSaved at -1 makes
    // the second run do nothing. The flush sends buffered text to the file while the redirection
    // still holds.
    void restore()
    {
        if (FSaved < 0)
            return;
        std::fflush(stderr);
        dup2(FSaved, STDERR_FILENO);
        close(FSaved);
        FSaved = -1;
    }
    QTemporaryFile FFile;
    int FSaved = -1;
};

// Root may open anything, so root tries as nobody; the saved uid lets it
// come back.
class TUnprivileged
{
public:
    TUnprivileged()
    {
        if (geteuid() != 0) {
            FOk = true; // already unprivileged
            return;
        }
        // Group before user: once the user id is dropped, the process may no longer change its
        // group freely. The third argument keeps 0 as the saved id, which the destructor needs to
        // get back.
        FDropped = setresgid(65534, 65534, 0) == 0 && setresuid(65534, 65534, 0) == 0;
        FOk = FDropped;
    }
    ~TUnprivileged()
    {
        // Reverse order of the drop: with user 0 back, the group change runs as root.
        if (FDropped) {
            [[maybe_unused]] const int u = setresuid(0, 0, 0);
            [[maybe_unused]] const int g = setresgid(0, 0, 0);
        }
    }
    bool ok() const { return FOk; }

private:
    bool FOk = false;
    bool FDropped = false;
};

// Each value selects what openFailureSaysWhy sets up before it clicks btnOpen.
enum class TCause
{
    Missing,
    NoPermission,
    InUse,
    StaleLock
};

} // namespace

// Lets the type serve as a test data column. The macro has to stand at global scope, hence after
// the anonymous namespace closes.
Q_DECLARE_METATYPE(TCause)
Q_DECLARE_METATYPE(TPortInfo)

class tst_WindowPorts : public QObject
{
    Q_OBJECT
private slots:
    void init() { f = std::make_unique<TWindowFixture>(); }
    // The window goes before the variable it was tested with; unsetting that keeps a path set by
    // one test from reaching the next.
    void cleanup()
    {
        f.reset();
        qunsetenv("NETMODTOOL_COM1");
    }

    void openFailureSaysWhy_data();
    void openFailureSaysWhy();
    void reasonGoesWhenPortOpens();
    void itemTipDetails_data();
    void itemTipDetails();
    void tipsRefreshWhenListOpens();

private:
    std::unique_ptr<TWindowFixture> f;
};

void tst_WindowPorts::openFailureSaysWhy_data()
{
    QTest::addColumn<TCause>("cause");
    QTest::addColumn<QString>("saying");
    QTest::newRow("missing device") << TCause::Missing << "no such device";
    QTest::newRow("no permission") << TCause::NoPermission << "usermod -aG dialout";
    QTest::newRow("held by another link") << TCause::InUse << "in use";
    // Left by a killed instance of root's; another user cannot remove it.
    QTest::newRow("stale lock") << TCause::StaleLock << "no longer running";
}

void tst_WindowPorts::openFailureSaysWhy()
{
    QFETCH(TCause, cause);
    QFETCH(QString, saying);
    QString device = f->module().devicePath();
    std::unique_ptr<TKVComm> holder;
    QFile lock;
    switch (cause) {
    // The window is already built here, so the click must pick up the path set now.
    case TCause::Missing:
        device = QStringLiteral("/nonexistent/ttyNM0");
        qputenv("NETMODTOOL_COM1", device.toLocal8Bit());
        break;
    case TCause::NoPermission:
        // Not even the owner may open it, unless it is root.
        QVERIFY(chmod(QFile::encodeName(device).constData(), geteuid() == 0 ? 0600 : 0) == 0);
        break;
    case TCause::InUse:
        // The holder lives to the end of the test, so port 1 stays taken while the window tries
        // it.
        holder = std::make_unique<TKVComm>();
        QVERIFY(holder->Open(1));
        break;
    case TCause::StaleLock: {
        if (geteuid() != 0)
            QSKIP("needs root to leave a lock that another user cannot remove");
        // Open to everyone, so that the lock is what stands in the way once the test runs as
        // nobody.
        QVERIFY(chmod(QFile::encodeName(device).constData(), 0666) == 0);
        lock.setFileName(serialLockFilePath(device));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(endedPid()) + "\nnetmodtool\n\n");
        lock.close();
        break;
    }
    }
    // Declared before the block that drops privileges, so the removal runs as root again, also
    // when a check fails and returns early. The file name is empty unless the stale-lock case set
    // it.
    const auto removeLock = qScopeGuard([&] {
        if (!lock.fileName().isEmpty())
            lock.remove();
    });

    QString printed;
    {
        std::optional<TUnprivileged> asNobody;
        if (cause == TCause::NoPermission || cause == TCause::StaleLock) {
            asNobody.emplace();
            if (!asNobody->ok())
                QSKIP("cannot drop privileges to try an open as another user");
        }
        // Made after the drop and destroyed before the ids come back, so the temporary file is
        // created and removed as the same user.
        TStderrCapture stderrText;
        f->click("btnOpen");
        printed = stderrText.text();
    }

    QVERIFY(!f->window.portOpen());
    // The status text is the same for the four causes; what tells them apart is the tooltip.
    QCOMPARE(f->status(), QStringLiteral("Device Not Found!"));
    const QString reason = f->control("lblStatus")->toolTip();
    QVERIFY2(reason.contains(device), qPrintable(reason));
    QVERIFY2(reason.contains(saying), qPrintable(reason));
    if (cause == TCause::StaleLock)
        QVERIFY2(reason.contains(lock.fileName()), qPrintable(reason));
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(f->control("lblStatus"));
    QVERIFY(status);
    QCOMPARE(status->text(QAccessible::Description), reason);
    // One line on stderr, naming the same reason.
    QCOMPARE(printed.count(u'\n'), 1);
    QVERIFY2(printed.contains(reason), qPrintable(printed));
}

void tst_WindowPorts::reasonGoesWhenPortOpens()
{
    TKVComm holder;
    QVERIFY(holder.Open(1));
    f->click("btnOpen");
    // Without this check the empty tooltip at the end would prove nothing, as it might have been
    // empty throughout.
    QVERIFY(!f->control("lblStatus")->toolTip().isEmpty());
    holder.Close();
    QVERIFY(f->openWithModule());
    QCOMPARE(f->control("lblStatus")->toolTip(), QString());
    QCOMPARE(f->control("lblStatus")->accessibleDescription(), QString());
}

void tst_WindowPorts::itemTipDetails_data()
{
    QTest::addColumn<TPortInfo>("info");
    QTest::addColumn<QString>("tip");
    TPortInfo usb;
    usb.device = QStringLiteral("/dev/ttyUSB0");
    usb.present = true;
    usb.description = QStringLiteral("FT232R USB UART");
    usb.manufacturer = QStringLiteral("FTDI");
    usb.serialNumber = QStringLiteral("A50285BI");
    usb.vidPid = QStringLiteral("0403:6001");
    usb.byIdPath = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    QTest::newRow("USB adapter")
        << usb
        << "/dev/ttyUSB0 (present)\n"
           "Description: FT232R USB UART\n"
           "Manufacturer: FTDI\n"
           "Serial number: A50285BI\n"
           "VID:PID: 0403:6001\n"
           "Stable name: "
           "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    TPortInfo absent;
    absent.device = QStringLiteral("/dev/ttyACM3");
    QTest::newRow("absent") << absent << "/dev/ttyACM3 (not present)";
    // Details left empty must vanish together with their labels: one field set gives one extra
    // line.
    TPortInfo onBoard;
    onBoard.device = QStringLiteral("/dev/ttyS0");
    onBoard.present = true;
    onBoard.description = QStringLiteral("16550A");
    QTest::newRow("no USB details") << onBoard << "/dev/ttyS0 (present)\nDescription: 16550A";
}

void tst_WindowPorts::itemTipDetails()
{
    QFETCH(TPortInfo, info);
    QFETCH(QString, tip);
    QCOMPARE(portItemTip(info), tip);
    // The list's own tip is the first line: for the USB adapter, "/dev/ttyUSB0 (present)" without
    // the details.
    QCOMPARE(portListTip(info), tip.section(u'\n', 0, 0));
}

void tst_WindowPorts::tipsRefreshWhenListOpens()
{
    QComboBox* ports = f->list("cbxComm");
    const QStringList texts = [&] {
        QStringList all;
        for (int i = 0; i < ports->count(); ++i)
            all << ports->itemText(i);
        return all;
    }();
    const auto tip = [&](int item) { return ports->itemData(item, Qt::ToolTipRole).toString(); };
    const QString simulated = f->module().devicePath();
    // Waits, since the tips may be filled in after the window is built.
    QTRY_COMPARE(tip(0), simulated + QStringLiteral(" (present)"));
    QCOMPARE(ports->toolTip(), simulated + QStringLiteral(" (present)"));

    // An adapter that turns up while the window is open shows when the list opens.
    TSimOnPort later(3);
    // Port 3 is item 2, counting from 0. Checked before the popup opens, so that the later match
    // can be put down to opening the list.
    QVERIFY(!tip(2).contains(later.module.devicePath()));
    ports->showPopup();
    QTRY_VERIFY(ports->view()->isVisible());
    QCOMPARE(tip(2), later.module.devicePath() + QStringLiteral(" (present)"));
    ports->hidePopup();

    // One that goes away shows as gone, in the closed list's tooltip too. It
    // goes under a name of its own: the kernel may hand the pseudo-terminal's
    // number to another program's at once.
    QTemporaryDir scratch;
    const QString named = scratch.filePath(QStringLiteral("ttyModule"));
    // The link and the variable must both be in place before vanish(), which removes the link
    // along with the terminal.
    QVERIFY(f->module().setStablePath(named));
    qputenv("NETMODTOOL_COM1", QFile::encodeName(named));
    f->module().vanish();
    ports->showPopup();
    QTRY_VERIFY(ports->view()->isVisible());
    ports->hidePopup();
    QCOMPARE(tip(0), named + QStringLiteral(" (not present)"));
    QCOMPARE(ports->toolTip(), named + QStringLiteral(" (not present)"));
    QCOMPARE(ports->accessibleDescription(), ports->toolTip());

    // Selecting another item changes the closed list's tooltip.
    ports->setCurrentIndex(2);
    QCOMPARE(ports->toolTip(), later.module.devicePath() + QStringLiteral(" (present)"));
    // The item texts never change.
    for (int i = 0; i < ports->count(); ++i)
        QCOMPARE(ports->itemText(i), texts.at(i));
}

QTEST_MAIN(tst_WindowPorts)
#include "tst_WindowPorts.moc"
