// What is known about a device: its COM number, its /dev/serial/by-id name, and
// the list of ports present.
#include "TEnvOverride.h"
#include "USimModule.h"
#include "link/UPortInfo.h"
#include "link/UPortMap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks what can be learned about a serial device from its path, using pseudo-terminals in place
// of real ports. One test follows a device from present to gone, one looks it up in a scratch
// folder of links, and one compares the list of the machine's real ports with a lookup of each.
class tst_UPortInfo : public QObject
{
    Q_OBJECT
private slots:
    void portInfoOfPseudoTerminal();
    void byIdLinkFindsTheLinkToTheDevice();
    void presentPortsAgreeWithPortInfo();
};

void tst_UPortInfo::portInfoOfPseudoTerminal()
{
    TSimModule sim;
    QVERIFY(sim.isValid());
    // Gives the pseudo-terminal number 2, which portInfo() must find again from the device's path.
    const TEnvOverride env("NETMODTOOL_COM2", sim.devicePath());
    const TPortInfo info = portInfo(sim.devicePath());
    QCOMPARE(info.device, sim.devicePath());
    QVERIFY(info.present);
    QCOMPARE(info.comNumber, 2);
    // A pseudo-terminal is not a USB device, so it has no vendor and product ID.
    QVERIFY(info.vidPid.isEmpty());

    // Gone, under a name of its own: the kernel may hand the pseudo-terminal's
    // number to another program's at once.
    QTemporaryDir scratch;
    const QString gone = scratch.filePath(QStringLiteral("ttyModule"));
    QVERIFY(sim.setStablePath(gone));
    const TEnvOverride named("NETMODTOOL_COM2", gone);
    sim.vanish();
    const TPortInfo after = portInfo(gone);
    QVERIFY(!after.present);
    QCOMPARE(after.comNumber, 2); // the number still names that device
    QVERIFY(!portInfo(QStringLiteral("/nonexistent/ttyUSB0")).present);
}

void tst_UPortInfo::byIdLinkFindsTheLinkToTheDevice()
{
    TSimModule sim;
    TSimModule neighbour;
    QVERIFY(sim.isValid() && neighbour.isValid());
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    // The two names differ only in one letter of the serial number, so a match has to come from
    // where a link leads.
    const QString mine = byId.filePath(QStringLiteral("usb-FTDI_FT232R_A10K1ABC-if00-port0"));
    const QString theirs = byId.filePath(QStringLiteral("usb-FTDI_FT232R_A10K1ABA-if00-port0"));
    // Relative targets, as udev writes them.
    QVERIFY(QFile::link(QStringLiteral("../../..") + sim.devicePath(), mine));
    // An absolute target this time; both kinds must lead to their device.
    QVERIFY(QFile::link(neighbour.devicePath(), theirs));
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/ttyUSB9"),
                        byId.filePath(QStringLiteral("dangling"))));

    QCOMPARE(byIdLink(sim.devicePath(), byId.path()), mine);
    QCOMPARE(byIdLink(QStringLiteral("/dev/../dev/") + sim.devicePath().mid(5), byId.path()), mine);
    QCOMPARE(byIdLink(neighbour.devicePath(), byId.path()), theirs);
    // A link with exactly this target exists, but the device does not, so the answer is empty. A
    // missing folder, below, likewise gives an empty answer and not an error.
    QCOMPARE(byIdLink(QStringLiteral("/nonexistent/ttyUSB9"), byId.path()), QString());
    QCOMPARE(byIdLink(sim.devicePath(), byId.filePath(QStringLiteral("missing"))), QString());
}

void tst_UPortInfo::presentPortsAgreeWithPortInfo()
{
    const QList<TPortInfo> ports = presentPorts();
    // A machine without ports would run the loop zero times and pass without having checked
    // anything, so the test is skipped instead.
    if (ports.isEmpty())
        QSKIP("no serial ports on this machine");
    for (const TPortInfo& port : ports) {
        QVERIFY(port.present);
        const TPortInfo single = portInfo(port.device);
        QCOMPARE(single.present, true);
        QCOMPARE(single.description, port.description);
        QCOMPARE(single.vidPid, port.vidPid);
        // The number is compared with the port map's own answer, since which ports have one
        // depends on the machine.
        QCOMPARE(single.comNumber, ::comNumberForDevice(port.device));
    }
}

QTEST_GUILESS_MAIN(tst_UPortInfo)
#include "tst_UPortInfo.moc"
