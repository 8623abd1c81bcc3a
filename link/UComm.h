#pragma once

#include "UOpenFailure.h"
#include "protocol/UParamBlock.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TSerialAdapter;

// The one way to the module: a serial port at fixed line settings, and a
// send-and-wait primitive that keeps the window alive while it waits.
class TKVComm
{
public:
    friend class TKVCommProbe; // lets the fuzz targets hand it deliveries directly
    static constexpr int WaitPolls = 51;
    static constexpr int PollSleepMs = 10;

    TKVComm();
    virtual ~TKVComm();
    TKVComm(const TKVComm&) = delete;
    TKVComm& operator=(const TKVComm&) = delete;

    bool Open(std::uint8_t port);
    // Like Open(port), by device path.
    bool OpenDevice(const QString& device);
    // Why the last Open/OpenDevice failed; None after a success.
    const TOpenFailure& LastOpenFailure() const;
    void Close();
    bool IsOpen() const;
    // The open port has failed (its device has gone): nothing more is sent or
    // received until it is closed and opened again. A silent module is not this.
    bool PortLost() const;
    bool Busy() const { return FBusy; }

    // Sends the frame and waits about half a second for one reply, processing
    // window events meanwhile. False at once while another exchange waits.
    // Bytes received before the frame is sent are discarded. The first delivery
    // after it is the reply: a late reply that arrives during the wait cannot be
    // told from the answer, so callers check its form (see UModuleCommands.h).
    bool Exchange(std::string_view frame);
    bool SendCommand(std::string_view command);
    bool SendParameters(std::string_view command, const TParamBlock& block);

    // The last reply less its final two bytes, one character per byte.
    std::string GetReplyText() const;
    // The last reply as a block; zero-filled past a shorter reply, never more
    // than 14 bytes of a longer one.
    void GetReplyBlock(TParamBlock& block) const;
    // Bytes stored by the last delivery (its length less two; -1 after a
    // one-byte delivery), so a caller can tell a whole block from a fragment.
    int ReplyLength() const { return FReceived ? FReplyLen : 0; }

    // Called on the window's thread for every frame handed to the port ('>') and
    // every delivery received ('<'), bytes as they are. Empty function = off.
    using TTrace = std::function<void(char direction, const QByteArray& bytes)>;
    void SetTrace(TTrace trace) { FTrace = std::move(trace); }

private:
    void ReceiveData(const QByteArray& delivery);

    std::unique_ptr<TSerialAdapter> FComm;
    bool FBusy = false;
    bool FReceived = false;
    std::array<std::uint8_t, 130> FReply{};
    std::int32_t FReplyLen = 0;
    TTrace FTrace;
};
