// A long mixed run through the window, the real serial path and a simulated
// module that goes silent and comes back, then many OPEN/CLOSE cycles of the
// link: every command keeps its promises every time, and nothing piles up.
#include "TWindowFixture.h"

#include "link/UComm.h"
#include "protocol/UFrames.h"
#include "protocol/UIdentity.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThreadPool>

#include <filesystem>
#include <memory>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define NETMOD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NETMOD_ASAN 1
#endif
#endif

namespace {

// Frames the module handles in the window part (READ, SET and DEFAULT, with the
// poll's Identify between them), and OPEN/CLOSE cycles of the link part, each
// with one exchange.
const int WindowFrames = 1000;
const int LinkCycles = 200;
// The module goes silent every this many steps; every other time it stays
// silent until the window's poll notices.
const int SilenceEvery = 60;
const int WarmUpFrames = 100;
const long MaxRssGrowth = 1024 * 1024;
// A step takes at most about three seconds (a silence noticed by the poll), so
// a line every ten seconds keeps a watcher from waiting more than fifteen.
const qint64 ProgressEveryMs = 10000;

const QString SetDone = QStringLiteral("Successfully set!");
const QString DefaultDone = QStringLiteral("Default parameters successfully!");
const QString Failed = QStringLiteral("Operation failed!");

// Qt's idle pooled threads each hold an event file; they come and go on their
// own, so they are let go before counting.
int openFileCount()
{
    QThreadPool::globalInstance()->waitForDone();
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

long residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * sysconf(_SC_PAGESIZE) : -1;
}

std::uint16_t nodeIdOf(const TParamBlock& block)
{
    return std::uint16_t(block.bytes[TParamBlock::NodeId] << 8 |
                         block.bytes[TParamBlock::NodeId + 1]);
}

} // namespace

class tst_Soak : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowCommandsWhileModuleComesAndGoes();
    void linkOpenCloseCycles();
    void residentMemoryFlatAfterWarmUp();
    void cleanupTestCase();

private:
    enum class TCommand
    {
        Set,
        Read,
        Default
    };
    void step(int index);
    void command(TCommand which);
    void silence(bool untilNoticed);
    void reopen();
    int framesOf(char command) const;
    void progress();
    std::uint16_t nodeIdField() { return std::uint16_t(f->text("edtNodeID").toUInt(nullptr, 16)); }

    std::unique_ptr<TWindowFixture> f;
    QList<QByteArray> frames;
    QRandomGenerator random{20261215}; // fixed: a failing run repeats
    bool silent = false;
    bool lossAllowed = false;
    // The NODE ID the field must hold, and the one the module stored at the
    // last acknowledged SET; the next acknowledged SET must store one more
    // unless the field was loaded from elsewhere (READ, DEFAULT, OPEN) between.
    std::uint16_t expectedNodeId = 0;
    std::optional<std::uint16_t> lastStored;
    int sets = 0;
    int silences = 0;
    int cyclesDone = 0;
    QElapsedTimer sinceProgress;
    int openFilesWarm = -1;
    long rssWarm = -1;
    long rssEnd = -1;
};

void tst_Soak::initTestCase()
{
    f = std::make_unique<TWindowFixture>();
    QVERIFY(f->module().isValid());
    connect(&f->module(), &TSimModule::frameHandled, this,
            [this](const QByteArray& frame) { frames.append(frame); });
    f->control<QCheckBox>("cbAutoAdd")->setChecked(true);
    sinceProgress.start();
}

void tst_Soak::progress()
{
    if (sinceProgress.elapsed() < ProgressEveryMs)
        return;
    sinceProgress.restart();
    // The link part's frames are not the window's.
    const qsizetype windowFrames = std::min(frames.size(), qsizetype(WindowFrames));
    qInfo("progress: %lld of %d frames, %d of %d OPEN/CLOSE cycles", qlonglong(windowFrames),
          WindowFrames, cyclesDone, LinkCycles);
}

void tst_Soak::cleanupTestCase()
{
    f.reset();
}

int tst_Soak::framesOf(char command) const
{
    return int(std::count_if(frames.begin(), frames.end(),
                             [command](const QByteArray& fr) { return fr.at(2) == command; }));
}

void tst_Soak::reopen()
{
    silent = false;
    f->module().setSilent(false);
    f->click("btnOpen");
    QVERIFY(f->window.deviceFound());
    QVERIFY(f->window.polling());
    // OPEN reads the module's block into the window.
    QCOMPARE(f->window.CollectParameters(), f->module().parameters());
    expectedNodeId = nodeIdOf(f->module().parameters());
    lastStored.reset();
}

void tst_Soak::command(TCommand which)
{
    static const char* const Buttons[] = {"btnSet", "btnRead", "btnDefault"};
    static const char Codes[] = {CmdSet[2], CmdRead[2], CmdDefault[2]};
    const auto i = std::size_t(which);
    const int framesBefore = framesOf(Codes[i]);
    const qsizetype resultsBefore = f->modals.seen.size();
    QCOMPARE(nodeIdField(), expectedNodeId);

    f->click(Buttons[i]);

    QCOMPARE(framesOf(Codes[i]), framesBefore + 1);
    QVERIFY(!f->window.linkBusy());
    QVERIFY(f->button(Buttons[i])->isEnabled());
    const QStringList results = f->modals.texts().mid(resultsBefore);
    switch (which) {
    case TCommand::Set: {
        ++sets;
        QCOMPARE(results, QStringList{silent ? Failed : SetDone});
        // The poll's Identify may follow it while the result window is up.
        const auto setFrame =
            std::find_if(frames.rbegin(), frames.rend(),
                         [](const QByteArray& fr) { return fr.at(2) == CmdSet[2]; });
        TParamBlock sentBlock;
        std::copy(setFrame->begin() + qsizetype(CmdSet.size()), setFrame->end(),
                  sentBlock.bytes.begin());
        const std::uint16_t sent = nodeIdOf(sentBlock);
        QCOMPARE(sent, expectedNodeId);
        if (silent)
            break;
        if (lastStored)
            QCOMPARE(sent, std::uint16_t(*lastStored + 1));
        lastStored = sent;
        expectedNodeId = std::uint16_t(sent + 1);
        break;
    }
    case TCommand::Read:
        QCOMPARE(results, silent ? QStringList{Failed} : QStringList{});
        if (silent)
            break;
        QCOMPARE(f->window.CollectParameters(), f->module().parameters());
        expectedNodeId = nodeIdOf(f->module().parameters());
        lastStored.reset();
        break;
    case TCommand::Default:
        QCOMPARE(results, QStringList{silent ? Failed : DefaultDone});
        if (silent)
            break;
        QCOMPARE(f->window.CollectParameters(), defaultParameters());
        expectedNodeId = 0;
        lastStored.reset();
        break;
    }
}

void tst_Soak::silence(bool untilNoticed)
{
    ++silences;
    silent = true;
    lossAllowed = true;
    f->module().setSilent(true);
    if (untilNoticed) {
        QTRY_VERIFY_WITH_TIMEOUT(!f->window.deviceFound(),
                                 TfrmMain::PollIntervalMs +
                                     2 * TKVComm::WaitPolls * TKVComm::PollSleepMs);
        // The poll closes the port but keeps running.
        QVERIFY(!f->window.portOpen());
        QVERIFY(!f->button("btnSet")->isEnabled());
    } else {
        command(TCommand(random.bounded(3)));
    }
    silent = false;
    f->module().setSilent(false);
}

void tst_Soak::step(int index)
{
    if (!f->window.deviceFound()) {
        // Only a silent module may have been lost, and the window then closed the port.
        QVERIFY(lossAllowed);
        QVERIFY(!f->window.portOpen());
        reopen();
        return;
    }
    lossAllowed = false;
    if (index % SilenceEvery == SilenceEvery / 2) {
        silence((index / SilenceEvery) % 2 == 1);
        return;
    }
    const int roll = int(random.bounded(100));
    command(roll < 60 ? TCommand::Set : roll < 85 ? TCommand::Read : TCommand::Default);
}

void tst_Soak::windowCommandsWhileModuleComesAndGoes()
{
    QVERIFY(f->openWithModule());
    expectedNodeId = nodeIdField();
    for (int index = 0; frames.size() < WindowFrames; ++index) {
        step(index);
        progress();
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QStringLiteral("at step %1").arg(index)));
        if (rssWarm < 0 && frames.size() >= WarmUpFrames && f->window.deviceFound()) {
            rssWarm = residentBytes();
            openFilesWarm = openFileCount();
        }
    }
    if (!f->window.deviceFound())
        reopen();
    QCOMPARE(openFileCount(), openFilesWarm);
    QVERIFY(sets > 0 && silences > 0);
    qInfo("%lld frames (%d SET, %d READ, %d DEFAULT, %d identify), %d silences",
          qlonglong(frames.size()), framesOf(CmdSet[2]), framesOf(CmdRead[2]),
          framesOf(CmdDefault[2]), framesOf(CmdIdentify[2]), silences);
}

void tst_Soak::linkOpenCloseCycles()
{
    // The window lets go of the port first.
    f->click("btnOpen");
    QVERIFY(!f->window.portOpen());
    const int openFilesBefore = openFileCount();
    const qsizetype framesBefore = frames.size();
    {
        TKVComm link;
        // The link's I/O thread holds files of its own while it lives, and
        // may not have made them yet: counted after the first cycle.
        int openFiles = -1;
        for (int cycle = 0; cycle < LinkCycles; ++cycle) {
            QVERIFY(link.Open(1));
            QVERIFY(link.IsOpen());
            if (cycle % 2 == 0) {
                QVERIFY(link.SendCommand(CmdIdentify));
                QCOMPARE(splitIdentity(link.GetReplyText()).model, std::string("NM433"));
            } else {
                QVERIFY(link.SendCommand(CmdRead));
                QCOMPARE(link.ReplyLength(), int(TParamBlock::Size));
                TParamBlock block;
                link.GetReplyBlock(block);
                QCOMPARE(block, f->module().parameters());
            }
            QVERIFY(!link.Busy());
            link.Close();
            QVERIFY(!link.IsOpen());
            if (cycle == 0)
                openFiles = openFileCount();
            QCOMPARE(openFileCount(), openFiles);
            ++cyclesDone;
            progress();
        }
    }
    QCOMPARE(frames.size() - framesBefore, qsizetype(LinkCycles));
    QCOMPARE(openFileCount(), openFilesBefore);
    rssEnd = residentBytes();
}

void tst_Soak::residentMemoryFlatAfterWarmUp()
{
#ifdef NETMOD_ASAN
    QSKIP("AddressSanitizer's own memory hides growth; LeakSanitizer checks leaks at exit");
#endif
    QVERIFY(rssWarm > 0);
    QVERIFY(rssEnd > 0);
    qInfo("resident memory after warm-up %ld KiB, at the end %ld KiB", rssWarm / 1024,
          rssEnd / 1024);
    QVERIFY2(rssEnd - rssWarm < MaxRssGrowth,
             qPrintable(QStringLiteral("grew by %1 KiB").arg((rssEnd - rssWarm) / 1024)));
}

QTEST_MAIN(tst_Soak)
#include "tst_Soak.moc"
