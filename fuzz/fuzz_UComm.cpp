// Deliveries of any bytes and any lengths, one after another, into the link;
// after each, what the link hands back must follow from that delivery alone.
#include "FuzzCheck.h"
#include "TKVCommProbe.h"

#include <QCoreApplication>

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>

namespace {

// What the serial adapter hands over at most in one delivery.
const int MaxDelivery = 128;

void checkNothingReceived(const TKVComm& link)
{
    FUZZ_CHECK(link.ReplyLength() == 0);
    FUZZ_CHECK(link.GetReplyText().empty());
    TParamBlock block;
    block.bytes.fill(0xA5);
    link.GetReplyBlock(block);
    FUZZ_CHECK(block == TParamBlock{});
}

void checkAfter(const TKVComm& link, const QByteArray& delivery)
{
    const int stored = std::min<int>(int(delivery.size()), MaxDelivery) - 2;
    FUZZ_CHECK(link.ReplyLength() <= MaxDelivery - 2);
    FUZZ_CHECK(link.ReplyLength() == stored);
    // READ takes a reply only when it is exactly one block long.
    FUZZ_CHECK((link.ReplyLength() == int(TParamBlock::Size)) == (delivery.size() == 16));

    const std::string text = link.GetReplyText();
    FUZZ_CHECK(int(text.size()) == std::max(stored, 0));
    FUZZ_CHECK(std::memcmp(text.data(), delivery.constData(), text.size()) == 0);

    TParamBlock block;
    block.bytes.fill(0xA5); // whatever the caller's block held must not show through
    link.GetReplyBlock(block);
    for (std::size_t i = 0; i < TParamBlock::Size; ++i) {
        const bool fromReply = int(i) < stored;
        FUZZ_CHECK(block.bytes[i] == (fromReply ? std::uint8_t(delivery[qsizetype(i)]) : 0));
    }
}

TKVComm* sharedLink = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static int argc = 1;
    static char name[] = "fuzz_UComm";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    // One link for the run: it starts an I/O thread, and each delivery
    // replaces all it stored before, so nothing carries over between inputs.
    static TKVComm shared;
    checkNothingReceived(shared);
    sharedLink = &shared;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    while (input.remaining_bytes() > 0) {
        // The adapter never delivers nothing; beyond that, any length, also
        // past what it can deliver.
        const auto length = input.ConsumeIntegralInRange<std::size_t>(1, 600);
        const std::string bytes = input.ConsumeBytesAsString(length);
        if (bytes.empty())
            break;
        const QByteArray delivery(bytes.data(), qsizetype(bytes.size()));
        TKVCommProbe::deliver(*sharedLink, delivery);
        checkAfter(*sharedLink, delivery);
    }
    return 0;
}
