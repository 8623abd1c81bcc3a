#pragma once

#include "protocol/UParamBlock.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>
#include <optional>

// A pretend module on the far side of a pseudo-terminal: it answers the four
// commands as the real one does, and can be made to misbehave for tests.
class TSimModule : public QObject
{
    Q_OBJECT
public:
    explicit TSimModule(QObject* parent = nullptr);
    ~TSimModule() override;

    bool isValid() const { return FMaster >= 0; }
    // The device path a serial port opens to talk to this module.
    QString devicePath() const { return FDevicePath; }

    TParamBlock parameters() const { return FParams; }
    void setParameters(const TParamBlock& block) { FParams = block; }
    // Every byte the module has been sent, in order.
    QByteArray received() const { return FReceived; }
    void clearReceived() { FReceived.clear(); }

    void setIdentity(const QByteArray& identity) { FIdentity = identity; }
    // Misbehaviour switches.
    void setSilent(bool silent) { FSilent = silent; }
    void setReplyDelay(int ms) { FReplyDelayMs = ms; }
    void setLowerCaseOk(bool lower) { FLowerCaseOk = lower; }
    // Sends this whole delivery (trailer included) instead of any real reply.
    void setReplyOverride(std::optional<QByteArray> delivery) { FOverride = std::move(delivery); }
    // Sends each reply in two halves with a pause between them longer than the
    // host's quiet time, so the host sees two deliveries.
    void setSplitReplies(bool split) { FSplit = split; }
    // Holds every reply until resume(), which sends them all in one write: a
    // module that stalls and resumes.
    void stall();
    void resume();
    // stall() now and resume() ms later.
    void stall(int ms);
    // The next reply to `command` (a frame's third byte) comes with these bytes
    // ahead of it, as when a late reply to an earlier frame arrives with it.
    void setStaleBefore(char command, const QByteArray& bytes);
    // Like unplugging the module: the pseudo-terminal goes away.
    void vanish();
    // Plugged in again: a new pseudo-terminal (the kernel picks its path; a
    // stable path follows it). False when none could be made.
    bool reappear();
    // A symlink at `path` that always points at the current pseudo-terminal
    // and is removed while the device is gone, like a /dev/serial/by-id name.
    bool setStablePath(const QString& path);
    QString stablePath() const { return FStablePath; }

    // Sends bytes now, unasked, as a late reply or line noise would come.
    void sendUnasked(const QByteArray& bytes) { writeToHost(bytes); }

    // Answers SET with a refusal and keeps its parameters.
    void setRefusingSet(bool refusing) { FRefusingSet = refusing; }
    // Stores the block of a SET but answers it with `payload` (an ER, an OK
    // garbled by line noise) instead of OK; nullopt: a plain OK again.
    void setStoringSetAnswer(std::optional<QByteArray> payload)
    {
        FStoringSetAnswer = std::move(payload);
    }

    // Production-line behaviour: once a module has taken a SET and been read
    // back, or has refused a SET, it is unplugged unplugAfterMs later (goes
    // silent, or its device vanishes), and a fresh module with default
    // parameters is plugged in nextAfterMs after that. Negative: off.
    enum class TUnplug
    {
        Silent,
        Vanish
    };
    void setLineCycle(int unplugAfterMs, int nextAfterMs, TUnplug how);
    // The cycle's next module goes in no sooner than plugInFreshOnceAsked()
    // would put it in.
    void setNextOnlyOnceAsked(bool onceAsked) { FNextOnlyOnceAsked = onceAsked; }
    // Unplugs now / plugs in a fresh module now, whatever the cycle says.
    void unplug(TUnplug how);
    void plugInFresh();
    // Plugs in a fresh module once the host has asked the empty fixture who is
    // there (an IDENTIFY that went unanswered), at once if it has already or
    // the device has vanished (the host sees that as a hang-up). A person swaps
    // modules slower than a line asks; this keeps it so on a busy machine.
    void plugInFreshOnceAsked();
    int modulesPlugged() const { return FModulesPlugged; }

    static const QByteArray Trailer;

signals:
    void frameHandled(const QByteArray& frame);
    void unplugged();
    // index counts from 1 for the module present at construction.
    void pluggedIn(int index);

private:
    bool openTerminal();
    void pointStablePath();
    void scheduleUnplug();
    void readFromHost();
    void handleFrames();
    QByteArray replyTo(const QByteArray& frame);
    void sendReply(const QByteArray& delivery);
    void writeToHost(const QByteArray& bytes);

    int FMaster = -1;
    int FSlave = -1;
    QString FDevicePath;
    std::unique_ptr<QSocketNotifier> FNotifier;
    QByteArray FInput;
    QByteArray FReceived;
    TParamBlock FParams;
    QByteArray FIdentity = "NM433_abcV1.2";
    bool FSilent = false;
    int FReplyDelayMs = 0;
    bool FLowerCaseOk = false;
    bool FSplit = false;
    std::optional<QByteArray> FOverride;
    bool FStalling = false;
    QByteArray FStalled;
    char FStaleCommand = 0;
    QByteArray FStale;
    QString FStablePath;
    bool FRefusingSet = false;
    std::optional<QByteArray> FStoringSetAnswer;
    bool FUnplugged = false; // between unplug and plugInFresh: ignores everything
    bool FAskedWhileUnplugged = false;
    bool FPlugInWhenAsked = false;
    bool FNextOnlyOnceAsked = false;
    bool FSetTaken = false;
    int FUnplugAfterMs = -1;
    int FNextAfterMs = -1;
    TUnplug FUnplugHow = TUnplug::Silent;
    int FModulesPlugged = 1;
};
