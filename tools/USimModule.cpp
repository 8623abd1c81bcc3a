/*
 * Answers on a pseudo-terminal the way a module on a serial line would. Bytes from the host wake
 * readFromHost through the notifier and gather in FInput; handleFrames cuts them into frames,
 * replyTo applies them to FParams and builds the answer, and sendReply delivers it whole, in
 * halves, or held back while stalled. unplug and plugInFresh switch FUnplugged, during which
 * arriving frames get no answer. Notifier and timers need a running Qt event loop, so the module
 * is mute while its thread blocks.
 */
#include "USimModule.h"

#include "protocol/UFrames.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

const QByteArray TSimModule::Trailer("\r\n");

namespace {

const int SplitPauseMs = 250;

QByteArray bytesOf(std::string_view s)
{
    return QByteArray(s.data(), qsizetype(s.size()));
}

} // namespace

TSimModule::TSimModule(QObject* parent) : QObject(parent), FParams(defaultParameters())
{
    openTerminal();
}

bool TSimModule::openTerminal()
{
    char name[256] = {};
    if (openpty(&FMaster, &FSlave, name, nullptr, nullptr) != 0) {
        FMaster = FSlave = -1;
        return false;
    }
    // Raw on both ends: no echo, no newline translation, every byte as sent.
    termios tio{};
    tcgetattr(FSlave, &tio);
    cfmakeraw(&tio);
    tcsetattr(FSlave, TCSANOW, &tio);
    // Non-blocking, so the read loop in readFromHost ends when the bytes run out instead of
    // hanging.
    fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
    // A program started meanwhile (a netmodctl under test) must not inherit
    // the module's ends, or unplugging would not hang the line up.
    fcntl(FMaster, F_SETFD, FD_CLOEXEC);
    fcntl(FSlave, F_SETFD, FD_CLOEXEC);
    FDevicePath = QString::fromLocal8Bit(name);
    FNotifier = std::make_unique<QSocketNotifier>(FMaster, QSocketNotifier::Read);
    connect(FNotifier.get(), &QSocketNotifier::activated, this, &TSimModule::readFromHost);
    pointStablePath();
    return true;
}

TSimModule::~TSimModule()
{
    vanish();
}

// The notifier goes first, since it watches a descriptor that is about to be closed. A second call
// finds both ends at -1 and closes nothing.
void TSimModule::vanish()
{
    FNotifier.reset();
    if (FMaster >= 0)
        ::close(FMaster);
    if (FSlave >= 0)
        ::close(FSlave);
    FMaster = FSlave = -1;
    if (!FStablePath.isEmpty())
        ::unlink(QFile::encodeName(FStablePath).constData());
}

bool TSimModule::reappear()
{
    if (FMaster >= 0)
        return true;
    // Part of a frame left from before belongs to the old connection and must not be joined to new
    // bytes.
    FInput.clear();
    return openTerminal();
}

bool TSimModule::setStablePath(const QString& path)
{
    FStablePath = path;
    pointStablePath();
    // pointStablePath reports no failure, so the result is checked by resolving both paths to the
    // same device.
    return QFileInfo(path).canonicalFilePath() == QFileInfo(FDevicePath).canonicalFilePath();
}

void TSimModule::pointStablePath()
{
    if (FStablePath.isEmpty() || FMaster < 0)
        return;
    // A new link renamed over the old one, so the path never dangles.
    const QByteArray link = QFile::encodeName(FStablePath);
    // A leftover link of this name is removed first, because symlink() fails when the name already
    // exists.
    const QByteArray fresh = link + ".new";
    ::unlink(fresh.constData());
    if (::symlink(QFile::encodeName(FDevicePath).constData(), fresh.constData()) == 0)
        ::rename(fresh.constData(), link.constData());
}

// A negative unplugAfterMs turns the cycle off; a negative nextAfterMs leaves the module
// unplugged.
void TSimModule::setLineCycle(int unplugAfterMs, int nextAfterMs, TUnplug how)
{
    FUnplugAfterMs = unplugAfterMs;
    FNextAfterMs = nextAfterMs;
    FUnplugHow = how;
}

void TSimModule::scheduleUnplug()
{
    if (FUnplugAfterMs < 0)
        return;
    // Cleared so that a second read before the timer fires does not schedule another unplug.
    FSetTaken = false;
    QTimer::singleShot(FUnplugAfterMs, this, [this] {
        unplug(FUnplugHow);
        if (FNextAfterMs >= 0)
            QTimer::singleShot(FNextAfterMs, this,
                               FNextOnlyOnceAsked ? &TSimModule::plugInFreshOnceAsked
                                                  : &TSimModule::plugInFresh);
    });
}

void TSimModule::unplug(TUnplug how)
{
    FUnplugged = true;
    FAskedWhileUnplugged = false;
    FPlugInWhenAsked = false;
    if (how == TUnplug::Vanish)
        vanish();
    emit unplugged();
}

void TSimModule::plugInFresh()
{
    FParams = defaultParameters();
    FSilent = false;
    FRefusingSet = false;
    FStoringSetAnswer.reset();
    FSetTaken = false;
    FUnplugged = false;
    FPlugInWhenAsked = false;
    // If no terminal can be opened, the new module is neither counted nor announced.
    if (!reappear())
        return;
    ++FModulesPlugged;
    emit pluggedIn(FModulesPlugged);
}

// Waiting needs an open terminal; after vanish() no request can arrive, so the next module is
// plugged in at once.
void TSimModule::plugInFreshOnceAsked()
{
    if (!FUnplugged || FAskedWhileUnplugged || FMaster < 0)
        plugInFresh();
    else
        FPlugInWhenAsked = true;
}

void TSimModule::readFromHost()
{
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(FMaster, buf, sizeof buf);
        if (n <= 0)
            break;
        FInput.append(buf, n);
        FReceived.append(buf, n);
    }
    handleFrames();
}

void TSimModule::handleFrames()
{
    const QByteArray prefix = bytesOf(CmdIdentify.substr(0, 2));
    for (;;) {
        const qsizetype start = FInput.indexOf(prefix);
        if (start < 0) {
            // Keep a trailing AA that may start the next frame.
            FInput = FInput.endsWith(prefix.left(1)) ? prefix.left(1) : QByteArray();
            return;
        }
        FInput.remove(0, start);
        if (FInput.size() < 3)
            return;
        // Set frames carry the parameter block after the command, others end at three bytes. A
        // frame still short of its length stays in FInput until the next read.
        const qsizetype length =
            FInput.at(2) == CmdSet[2] ? qsizetype(CmdSet.size() + TParamBlock::Size) : 3;
        if (FInput.size() < length)
            return;
        const QByteArray frame = FInput.left(length);
        FInput.remove(0, length);
        // Frames are dropped while unplugged, including the identify request that plugs the next
        // module in: the host has to ask again to get an answer.
        if (FUnplugged) {
            if (frame.at(2) == CmdIdentify[2]) {
                FAskedWhileUnplugged = true;
                if (FPlugInWhenAsked)
                    plugInFresh();
            }
            continue;
        }
        const QByteArray reply = replyTo(frame);
        emit frameHandled(frame);
        if (!FSilent && !reply.isEmpty()) {
            if (FReplyDelayMs > 0)
                QTimer::singleShot(FReplyDelayMs, this, [this, reply] { sendReply(reply); });
            else
                sendReply(reply);
        }
    }
}

// Applies the command even when FSilent or FOverride hides the normal answer, so a set still
// changes FParams.
QByteArray TSimModule::replyTo(const QByteArray& frame)
{
    const QByteArray ok = FLowerCaseOk ? "ok" : "OK";
    QByteArray payload;
    const char command = frame.at(2);
    if (command == CmdIdentify[2]) {
        payload = FIdentity;
    } else if (command == CmdRead[2]) {
        payload = QByteArray(reinterpret_cast<const char*>(FParams.bytes.data()),
                             qsizetype(FParams.bytes.size()));
        if (FSetTaken)
            scheduleUnplug();
    } else if (command == CmdDefault[2]) {
        FParams = defaultParameters();
        payload = ok;
    } else if (command == CmdSet[2] && FRefusingSet) {
        payload = "ER";
        scheduleUnplug();
    } else if (command == CmdSet[2]) {
        std::copy(frame.begin() + 3, frame.end(), FParams.bytes.begin());
        payload = FStoringSetAnswer.value_or(ok);
        FSetTaken = true;
    } else {
        return {};
    }
    // An override replaces the trailer too, so it must bring its own where one is wanted.
    QByteArray reply = FOverride ? *FOverride : payload + Trailer;
    // The stale bytes go out once; zeroing FStaleCommand disarms them.
    if (command == FStaleCommand) {
        reply.prepend(FStale);
        FStaleCommand = 0;
    }
    return reply;
}

void TSimModule::stall()
{
    FStalling = true;
}

void TSimModule::resume()
{
    FStalling = false;
    writeToHost(FStalled);
    FStalled.clear();
}

void TSimModule::stall(int ms)
{
    stall();
    QTimer::singleShot(ms, this, &TSimModule::resume);
}

void TSimModule::setStaleBefore(char command, const QByteArray& bytes)
{
    FStaleCommand = command;
    FStale = bytes;
}

void TSimModule::sendReply(const QByteArray& delivery)
{
    // Stalled replies pile up in one buffer, which resume() writes in a single piece, without the
    // split.
    if (FStalling) {
        FStalled += delivery;
        return;
    }
    if (!FSplit || delivery.size() < 2) {
        writeToHost(delivery);
        return;
    }
    // Of 5 bytes, 2 go now and 3 after the pause.
    const qsizetype half = delivery.size() / 2;
    writeToHost(delivery.left(half));
    QTimer::singleShot(SplitPauseMs, this,
                       [this, rest = delivery.mid(half)] { writeToHost(rest); });
}

void TSimModule::writeToHost(const QByteArray& bytes)
{
    if (FMaster >= 0)
        (void)!::write(FMaster, bytes.constData(), size_t(bytes.size()));
}
