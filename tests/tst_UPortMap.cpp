// Port names typed by people, the window's port numbers, and what is known about a device.
#include "USimModule.h"
#include "link/UPortInfo.h"
#include "link/UPortMap.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// Sets one environment variable for the life of the object.
struct TEnvOverride
{
    // Empty means no override: the constructor and destructor then leave the environment alone, so
    // rows with and without an override can share one test body.
    QByteArray name;
    // The body must use name, since variable has been moved from. The destructor unsets the
    // variable and does not put back a value it had earlier.
    TEnvOverride(QByteArray variable, const QString& value) : name(std::move(variable))
    {
        if (!name.isEmpty())
            qputenv(name.constData(), value.toLocal8Bit());
    }
    ~TEnvOverride()
    {
        if (!name.isEmpty())
            qunsetenv(name.constData());
    }
};

} // namespace

class tst_UPortMap : public QObject
{
    Q_OBJECT
private slots:
    void resolvePortSpec_data();
    void resolvePortSpec();
    void comNumberForDevice_data();
    void comNumberForDevice();
    void portInfoOfPseudoTerminal();
    void byIdLinkFindsTheLinkToTheDevice();
    void presentPortsAgreeWithPortInfo();
};

void tst_UPortMap::resolvePortSpec_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QByteArray>("overrideVariable");
    QTest::addColumn<QString>("expected"); // null = nullopt
    // The row names give the numbering from COM1 at ttyUSB0: COM3 is ttyUSB2 and COM4 is ttyUSB3.
    QTest::newRow("COM3") << "COM3" << QByteArray() << "/dev/ttyUSB2";
    QTest::newRow("com3") << "com3" << QByteArray() << "/dev/ttyUSB2";
    // The ttyS devices lie 21 below their port number: 30 - 21 = 9 here, and 255 - 21 = 234 in the
    // highest row.
    QTest::newRow("Com30") << "Com30" << QByteArray() << "/dev/ttyS9";
    QTest::newRow("number") << "11" << QByteArray() << "/dev/ttyACM0";
    QTest::newRow("leading zero") << "COM03" << QByteArray() << "/dev/ttyUSB2";
    QTest::newRow("highest port") << "255" << QByteArray() << "/dev/ttyS234";
    // The variable's name carries the port number, so it replaces the device of COM3 only; the
    // next row shows COM4 keeping its default.
    QTest::newRow("override") << "COM3" << QByteArray("NETMODTOOL_COM3") << "/dev/ttyAMA0";
    QTest::newRow("other port's override")
        << "COM4" << QByteArray("NETMODTOOL_COM3") << "/dev/ttyUSB3";
    QTest::newRow("path") << "/dev/ttyAMA0" << QByteArray() << "/dev/ttyAMA0";
    QTest::newRow("relative path") << "./ttyX" << QByteArray() << "./ttyX";
    // QString() is null, not merely empty, and stands for "no device" in the expected column.
    QTest::newRow("empty") << "" << QByteArray() << QString();
    QTest::newRow("COM alone") << "COM" << QByteArray() << QString();
    QTest::newRow("COM0") << "COM0" << QByteArray() << QString();
    QTest::newRow("zero") << "0" << QByteArray() << QString();
    QTest::newRow("past the last port") << "COM256" << QByteArray() << QString();
    // Qt's own number conversion accepts a leading sign, so these two rows hold only if the text
    // is checked for digits.
    QTest::newRow("sign") << "+3" << QByteArray() << QString();
    QTest::newRow("negative") << "COM-1" << QByteArray() << QString();
    QTest::newRow("space") << "COM 3" << QByteArray() << QString();
    QTest::newRow("trailing text") << "COM3x" << QByteArray() << QString();
    // A name without a slash is not taken as a path, while "./ttyX" above is passed through
    // unchanged.
    QTest::newRow("device name alone") << "ttyUSB0" << QByteArray() << QString();
    // Leading zeros are accepted in "COM03" but not in this seven-digit form, although its value
    // is 3 as well.
    QTest::newRow("many digits") << "0000003" << QByteArray() << QString();
}

void tst_UPortMap::resolvePortSpec()
{
    QFETCH(QString, spec);
    QFETCH(QByteArray, overrideVariable);
    QFETCH(QString, expected);
    // Has to be in place before the call below and last until the test returns, so it needs a
    // name; a temporary would unset the variable at once.
    const TEnvOverride env(overrideVariable, QStringLiteral("/dev/ttyAMA0"));
    // The leading :: picks the free function; without it the name would find this test slot.
    const std::optional<QString> device = ::resolvePortSpec(spec);
    // Tests for null, not empty. A failure returns here, so the device below is read only when
    // both sides agree that there is one.
    QCOMPARE(device.has_value(), !expected.isNull());
    if (device)
        QCOMPARE(*device, expected);
}

void tst_UPortMap::comNumberForDevice_data()
{
    QTest::addColumn<QString>(
        "device"); // %1 = a scratch folder holding a file "dev" and a link to it
    QTest::addColumn<QByteArray>("overrideVariable");
    QTest::addColumn<QString>("overrideValue");
    QTest::addColumn<int>("expected");
    QTest::newRow("COM1") << "/dev/ttyUSB0" << QByteArray() << "" << 1;
    QTest::newRow("COM11") << "/dev/ttyACM0" << QByteArray() << "" << 11;
    QTest::newRow("COM30") << "/dev/ttyS9" << QByteArray() << "" << 30;
    // By the offset of 21 this would be 31, but the numbers looked up from a device end at 30, so
    // the answer is 0. resolvePortSpec() goes on to 255.
    QTest::newRow("past the list") << "/dev/ttyS10" << QByteArray() << "" << 0;
    // The path is cleaned before the lookup: ttyUSB4 is COM5 however it is spelled.
    QTest::newRow("other spelling") << "/dev/../dev/ttyUSB4" << QByteArray() << "" << 5;
    QTest::newRow("unknown device") << "/dev/ttyAMA0" << QByteArray() << "" << 0;
    QTest::newRow("empty") << "" << QByteArray() << "" << 0;
    QTest::newRow("override") << "/dev/ttyAMA0" << QByteArray("NETMODTOOL_COM12") << "/dev/ttyAMA0"
                              << 12;
    // COM1 now means another device, so ttyUSB0 has no number left and must not fall back to 1.
    QTest::newRow("overridden default is gone")
        << "/dev/ttyUSB0" << QByteArray("NETMODTOOL_COM1") << "/dev/ttyAMA0" << 0;
    // This row and the next put the link once in the override and once in the device asked about,
    // so both sides have to be resolved before they are compared.
    QTest::newRow("override through a link")
        << "%1/dev" << QByteArray("NETMODTOOL_COM7") << "%1/link" << 7;
    QTest::newRow("device through a link")
        << "%1/link" << QByteArray("NETMODTOOL_COM8") << "%1/dev" << 8;
}

void tst_UPortMap::comNumberForDevice()
{
    QFETCH(QString, device);
    QFETCH(QByteArray, overrideVariable);
    QFETCH(QString, overrideValue);
    QFETCH(int, expected);
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    // A real file, so that the link made below can be resolved to something that exists.
    QFile dev(scratch.filePath(QStringLiteral("dev")));
    QVERIFY(dev.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(dev.fileName(), scratch.filePath(QStringLiteral("link"))));
    // arg() is called only where there is a %1 to fill; without one Qt prints a warning.
    const TEnvOverride env(overrideVariable, overrideValue.contains(QLatin1String("%1"))
                                                 ? overrideValue.arg(scratch.path())
                                                 : overrideValue);
    const QString path = device.contains(QLatin1String("%1")) ? device.arg(scratch.path()) : device;
    QCOMPARE(::comNumberForDevice(path), expected);
}

void tst_UPortMap::portInfoOfPseudoTerminal()
{
    TSimModule sim;
    QVERIFY(sim.isValid());
    // A pseudo-terminal has no default port number, so the override is what gives it the 2
    // expected below.
    const TEnvOverride env("NETMODTOOL_COM2", sim.devicePath());
    const TPortInfo info = portInfo(sim.devicePath());
    QCOMPARE(info.device, sim.devicePath());
    QVERIFY(info.present);
    QCOMPARE(info.comNumber, 2);
    // A pseudo-terminal is not a USB device and has no vendor and product number.
    QVERIFY(info.vidPid.isEmpty());

    // Gone, under a name of its own: the kernel may hand the pseudo-terminal's
    // number to another program's at once.
    QTemporaryDir scratch;
    const QString gone = scratch.filePath(QStringLiteral("ttyModule"));
    // Has to come before vanish(), while there is still a device for the new name to lead to.
    QVERIFY(sim.setStablePath(gone));
    // Replaces the value env gave the same variable. Both destructors unset it, and unsetting it
    // twice does no harm.
    const TEnvOverride named("NETMODTOOL_COM2", gone);
    sim.vanish();
    const TPortInfo after = portInfo(gone);
    QVERIFY(!after.present);
    QCOMPARE(after.comNumber, 2); // the number still names that device
    QVERIFY(!portInfo(QStringLiteral("/nonexistent/ttyUSB0")).present);
}

void tst_UPortMap::byIdLinkFindsTheLinkToTheDevice()
{
    TSimModule sim;
    TSimModule neighbour;
    QVERIFY(sim.isValid() && neighbour.isValid());
    QTemporaryDir byId;
    QVERIFY(byId.isValid());
    // The two names differ in one character of the serial number, so only following the links, not
    // reading their names, tells the devices apart.
    const QString mine = byId.filePath(QStringLiteral("usb-FTDI_FT232R_A10K1ABC-if00-port0"));
    const QString theirs = byId.filePath(QStringLiteral("usb-FTDI_FT232R_A10K1ABA-if00-port0"));
    // Relative targets, as udev writes them.
    QVERIFY(QFile::link(QStringLiteral("../../..") + sim.devicePath(), mine));
    // An absolute target this time, so both forms of link have to be resolved.
    QVERIFY(QFile::link(neighbour.devicePath(), theirs));
    QVERIFY(QFile::link(QStringLiteral("/nonexistent/ttyUSB9"),
                        byId.filePath(QStringLiteral("dangling"))));

    QCOMPARE(byIdLink(sim.devicePath(), byId.path()), mine);
    // mid(5) drops the leading "/dev/": "/dev/pts/3" becomes "/dev/../dev/pts/3", the same device
    // spelled differently.
    QCOMPARE(byIdLink(QStringLiteral("/dev/../dev/") + sim.devicePath().mid(5), byId.path()), mine);
    QCOMPARE(byIdLink(neighbour.devicePath(), byId.path()), theirs);
    // The dangling link names exactly this path, yet it is not returned, as no device is there.
    QCOMPARE(byIdLink(QStringLiteral("/nonexistent/ttyUSB9"), byId.path()), QString());
    // A missing folder gives an empty result, just like a folder without a matching link.
    QCOMPARE(byIdLink(sim.devicePath(), byId.filePath(QStringLiteral("missing"))), QString());
}

void tst_UPortMap::presentPortsAgreeWithPortInfo()
{
    const QList<TPortInfo> ports = presentPorts();
    // Reports the test as skipped, since the loop below would otherwise pass without having
    // checked a port.
    if (ports.isEmpty())
        QSKIP("no serial ports on this machine");
    for (const TPortInfo& port : ports) {
        QVERIFY(port.present);
        // Asks again for the one device; the list and the single query must not describe the same
        // port differently.
        const TPortInfo single = portInfo(port.device);
        QCOMPARE(single.present, true);
        QCOMPARE(single.description, port.description);
        QCOMPARE(single.vidPid, port.vidPid);
        QCOMPARE(single.comNumber, ::comNumberForDevice(port.device));
    }
}

QTEST_GUILESS_MAIN(tst_UPortMap)
#include "tst_UPortMap.moc"
