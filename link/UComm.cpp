#include "UComm.h"

#include "UPortMap.h"
#include "USerialAdapter.h"
#include "protocol/UFrames.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {

const int MaxDelivery = 128;

TLineSettings linkSettings()
{
    // Fixed: the module always listens at 9600 8N1 for commands, whatever
    // UART settings it is told to store.
    TLineSettings s;
    s.baudRate = 9600;
    s.dataBits = QSerialPort::Data8;
    s.parity = QSerialPort::NoParity;
    s.stopBits = QSerialPort::OneStop;
    s.inputLen = MaxDelivery;
    return s;
}

// Clears a flag on every way out, exceptions included.
struct TFlagGuard
{
    bool& flag;
    ~TFlagGuard() { flag = false; }
};

} // namespace

TKVComm::TKVComm() : FComm(std::make_unique<TSerialAdapter>(linkSettings()))
{
    QObject::connect(FComm.get(), &TSerialAdapter::delivered, FComm.get(),
                     [this](const QByteArray& delivery) { ReceiveData(delivery); });
}

TKVComm::~TKVComm()
{
    Close();
}

bool TKVComm::Open(std::uint8_t port)
{
    return OpenDevice(portDevice(port));
}

bool TKVComm::OpenDevice(const QString& device)
{
    if (IsOpen())
        Close();
    return FComm->openDevice(device);
}

const TOpenFailure& TKVComm::LastOpenFailure() const
{
    return FComm->lastFailure();
}

void TKVComm::Close()
{
    if (IsOpen())
        FComm->close();
}

bool TKVComm::IsOpen() const
{
    return FComm->isOpen();
}

bool TKVComm::PortLost() const
{
    return FComm->hasFailed();
}

bool TKVComm::Exchange(std::string_view frame)
{
    if (FBusy)
        return false;
    FBusy = true;
    TFlagGuard busyGuard{FBusy};
    FReceived = false;
    FReplyLen = 0;
    const QByteArray bytes(frame.data(), qsizetype(frame.size()));
    if (FTrace && IsOpen())
        FTrace('>', bytes);
    // Whatever came while nobody asked (a late reply, noise) is no answer to this.
    FComm->discardInput();
    FComm->write(bytes);
    for (int poll = 0; poll < WaitPolls; ++poll) {
        if (FReceived)
            return true;
        QCoreApplication::processEvents();
        QThread::msleep(PollSleepMs);
    }
    return false;
}

bool TKVComm::SendCommand(std::string_view command)
{
    return Exchange(command);
}

bool TKVComm::SendParameters(std::string_view command, const TParamBlock& block)
{
    std::string frame(command);
    frame.append(reinterpret_cast<const char*>(block.bytes.data()), block.bytes.size());
    return Exchange(frame);
}

std::string TKVComm::GetReplyText() const
{
    if (!FReceived || FReplyLen <= 0)
        return {};
    return std::string(reinterpret_cast<const char*>(FReply.data()), std::size_t(FReplyLen));
}

void TKVComm::GetReplyBlock(TParamBlock& block) const
{
    block.bytes.fill(0);
    if (!FReceived || FReplyLen <= 0)
        return;
    const std::size_t n = std::min<std::size_t>(std::size_t(FReplyLen), block.bytes.size());
    std::memcpy(block.bytes.data(), FReply.data(), n);
}

void TKVComm::ReceiveData(const QByteArray& delivery)
{
    if (FTrace)
        FTrace('<', delivery);
    // The adapter never delivers more than 128 bytes; the clamp keeps the
    // stored reply within what a delivery can hold whatever it is handed.
    const int length = int(std::min<qsizetype>(delivery.size(), MaxDelivery));
    FReplyLen = length - int(ReplyTrailerSize);
    if (FReplyLen > 0)
        std::memcpy(FReply.data(), delivery.constData(), std::size_t(FReplyLen));
    FReceived = true;
}
