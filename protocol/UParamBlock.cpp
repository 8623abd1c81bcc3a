/*
 * Maps list positions to the block's one-byte codes and back, packs the IDs and computes the
 * carrier frequency. The item tables drive both mappings: a code is the position plus the field's
 * offset, and it is valid only if the position it yields lies within the table. The frequency
 * works from the band's position, not its code.
 */
#include "UParamBlock.h"

namespace {

const char* const RateItems[] = {"1200",  "2400",  "4800",  "9600",  "14400",
                                 "19200", "38400", "57600", "76800", "115200"};
const char* const ChannelItems[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10",
                                    "11", "12", "13", "14", "15", "16", "17", "18", "19", "20",
                                    "21", "22", "23", "24", "25", "26", "27", "28", "29", "30",
                                    "31", "32", "33", "34", "35", "36", "37", "38", "39", "40"};
const char* const BandItems[] = {"433", "470", "868", "915"};
const char* const PowerItems[] = {"0", "1", "2", "3", "4", "5", "6", "7"};
const char* const DataBitItems[] = {"7", "8", "9"};
const char* const StopItems[] = {"1", "2"};
const char* const ParityItems[] = {"None", "Odd", "Even"};

// The count comes from the array's type, so a list can grow without a second number to update.
template <std::size_t N>
constexpr TFieldTable table(TParamBlock::Index index, std::uint8_t offset,
                            const char* const (&items)[N])
{
    return {index, offset, items, static_cast<int>(N)};
}

// In TField order.
const TFieldTable FieldTables[FieldCount] = {
    table(TParamBlock::Channel, 1, ChannelItems), table(TParamBlock::Band, 1, BandItems),
    table(TParamBlock::DataRate, 0, RateItems),   table(TParamBlock::Power, 0, PowerItems),
    table(TParamBlock::BaudRate, 0, RateItems),   table(TParamBlock::DataBits, 1, DataBitItems),
    table(TParamBlock::StopBits, 1, StopItems),   table(TParamBlock::Parity, 1, ParityItems),
};

// Per band position: channel offset of the integer part, and whether one MHz
// comes off after the 0.92 is added. Positions past the table use the first rule.
struct TFrequencyRule
{
    int channelOffset;
    bool minusOne;
};
// Must keep the order of BandItems, since the band position is the index.
const TFrequencyRule FrequencyRules[] = {{-20, false}, {0, true}, {-20, false}, {-20, true}};

} // namespace

std::uint32_t TParamBlock::netId() const
{
    // Each byte is widened to unsigned before the large shifts; as a plain int, a top byte of 0x80
    // or more would reach the sign bit.
    return std::uint32_t(bytes[NetId]) << 24 | std::uint32_t(bytes[NetId + 1]) << 16 |
           std::uint32_t(bytes[NetId + 2]) << 8 | bytes[NetId + 3];
}

void TParamBlock::setNetId(std::uint32_t id)
{
    // The first round shifts by 24, so 0x1E5 is stored as 00 00 01 E5.
    for (std::size_t i = 0; i < NetIdSize; ++i)
        bytes[NetId + i] = std::uint8_t(id >> (8 * (NetIdSize - 1 - i)));
}

std::uint16_t TParamBlock::nodeId() const
{
    return std::uint16_t(bytes[NodeId] << 8 | bytes[NodeId + 1]);
}

void TParamBlock::setNodeId(std::uint16_t id)
{
    bytes[NodeId] = std::uint8_t(id >> 8);
    bytes[NodeId + 1] = std::uint8_t(id);
}

const TFieldTable& fieldTable(TField field)
{
    return FieldTables[static_cast<int>(field)];
}

std::uint8_t codeForPosition(TField field, int position)
{
    // Channel position 19 becomes code 20, power position 7 stays 7. Position -1 becomes 0 or 255
    // depending on the offset, and neither names an item.
    return static_cast<std::uint8_t>(position + fieldTable(field).positionOffset);
}

int positionForCode(TField field, std::uint8_t code)
{
    const TFieldTable& t = fieldTable(field);
    const int position = int(code) - t.positionOffset;
    return position >= 0 && position < t.itemCount ? position : -1;
}

TParamBlock defaultParameters()
{
    // In index order: channel 20, band 433, data rate 9600, power 7, baud rate 9600, 8 data bits,
    // 1 stop bit, no parity, both IDs zero.
    return {{20, 1, 3, 7, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0}};
}

double carrierFrequency(int bandPosition, int bandMHz, int channel)
{
    const bool known = bandPosition >= 0 && bandPosition < int(std::size(FrequencyRules));
    const TFrequencyRule& rule = FrequencyRules[known ? bandPosition : 0];
    // Band 433 with channel 20 gives 433 + 20 - 20 + 0.92 = 433.92; band 470 with channel 1 gives
    // 470 + 1 + 0.92 - 1 = 470.92.
    double mhz = bandMHz + channel + rule.channelOffset;
    mhz += 0.92;
    if (rule.minusOne)
        mhz -= 1;
    return mhz;
}
