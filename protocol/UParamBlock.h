#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The module's complete parameter set, byte for byte as it travels on the wire.
// Codes of channel, band, data bits, stop bits and parity count from 1; the
// rate and power codes count from 0. The difference is part of the wire format.
struct TParamBlock
{
    enum Index : std::size_t
    {
        Channel = 0,
        Band = 1,
        DataRate = 2,
        Power = 3,
        BaudRate = 4,
        DataBits = 5,
        StopBits = 6,
        Parity = 7,
        NetId = 8,  // 4 bytes, first byte shown first
        NodeId = 12 // 2 bytes
    };
    static constexpr std::size_t Size = 14;
    static constexpr std::size_t NetIdSize = 4;
    static constexpr std::size_t NodeIdSize = 2;

    std::array<std::uint8_t, Size> bytes{};

    // Both IDs travel first byte first (big-endian).
    std::uint32_t netId() const;
    void setNetId(std::uint32_t id);
    std::uint16_t nodeId() const;
    void setNodeId(std::uint16_t id);

    friend bool operator==(const TParamBlock&, const TParamBlock&) = default;
};
static_assert(sizeof(TParamBlock) == TParamBlock::Size, "the block is exactly its wire bytes");

// A list control's choices for one byte of the block, and how its selected
// position maps to the byte's code.
struct TFieldTable
{
    TParamBlock::Index index;
    std::uint8_t positionOffset; // code = list position + offset
    const char* const* items;
    int itemCount;
};

enum class TField
{
    Channel,
    Band,
    DataRate,
    Power,
    BaudRate,
    DataBits,
    StopBits,
    Parity
};
inline constexpr int FieldCount = 8;

const TFieldTable& fieldTable(TField field);

// Code stored in the block for a list position; -1 (no selection) wraps like
// any other value stored into one byte.
std::uint8_t codeForPosition(TField field, int position);
// List position for a code; -1 when the code names no item of the list.
int positionForCode(TField field, std::uint8_t code);

TParamBlock defaultParameters();

// Carrier frequency in MHz for a band list position (0 … 3) whose item text is
// the band's nominal value, and a channel number (1 … 40).
double carrierFrequency(int bandPosition, int bandMHz, int channel);
