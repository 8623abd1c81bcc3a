/*
 * Converts bytes and IDs to hex text and back. An ID is written by way of a scratch parameter
 * block, so its digits follow the wire order and keep their leading zeros; it is read as a plain
 * number, so it may be typed short. Both ways of reading share one digit lookup, which reports a
 * non-digit as -1.
 */
#include "UHexText.h"

#include "UParamBlock.h"

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::uint32_t> idFromHex(std::string_view text, std::size_t digits)
{
    // The cap also prevents overflow below: the callers pass 8 or 4 digits, and 8 fill 32 bits
    // exactly.
    if (text.empty() || text.size() > digits)
        return std::nullopt;
    std::uint32_t id = 0;
    for (const char c : text) {
        const int value = hexDigitValue(c);
        if (value < 0)
            return std::nullopt;
        id = id * 16 + std::uint32_t(value);
    }
    return id;
}

} // namespace

std::string BytesToHex(const std::uint8_t* bytes, std::size_t count)
{
    static const char Digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text += Digits[bytes[i] >> 4];
        text += Digits[bytes[i] & 0x0F];
    }
    return text;
}

bool HexToBytes(std::string_view text, std::uint8_t* bytes, std::size_t count)
{
    if (text.size() < 2 * count)
        return false;
    // A pass of its own before the first store, so a bad digit at the end cannot leave half the
    // bytes written.
    for (std::size_t i = 0; i < 2 * count; ++i)
        if (hexDigitValue(text[i]) < 0)
            return false;
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(hexDigitValue(text[2 * i]) * 16 +
                                             hexDigitValue(text[2 * i + 1]));
    return true;
}

std::string netIdHex(std::uint32_t id)
{
    TParamBlock block{};
    block.setNetId(id);
    return BytesToHex(&block.bytes[TParamBlock::NetId], TParamBlock::NetIdSize);
}

std::string nodeIdHex(std::uint16_t id)
{
    TParamBlock block{};
    block.setNodeId(id);
    return BytesToHex(&block.bytes[TParamBlock::NodeId], TParamBlock::NodeIdSize);
}

std::string blockHex(const TParamBlock& block)
{
    return BytesToHex(block.bytes.data(), block.bytes.size());
}

std::optional<std::uint32_t> netIdFromHex(std::string_view text)
{
    return idFromHex(text, 2 * TParamBlock::NetIdSize);
}

std::optional<std::uint16_t> nodeIdFromHex(std::string_view text)
{
    const std::optional<std::uint32_t> id = idFromHex(text, 2 * TParamBlock::NodeIdSize);
    // The cast loses nothing: four digits give at most 0xFFFF.
    return id ? std::optional<std::uint16_t>(std::uint16_t(*id)) : std::nullopt;
}
