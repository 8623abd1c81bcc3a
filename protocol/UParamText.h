#pragma once

#include "UParamBlock.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Names both programs give the block's values, in the order they are shown.
inline constexpr std::array<std::string_view, 12> ParamNames = {
    "net_id", "node_id", "baud_rate",     "data_bits", "parity", "stop_bits",
    "band",   "channel", "frequency_mhz", "data_rate", "power",  "raw"};

enum class TValueKind
{
    Number, // the text is a decimal number
    Text
};

// One value of a block as the window shows it. `text` is empty when the code
// names no list item (or, for the frequency, when band or channel is unknown).
struct TParamValue
{
    std::string_view name;
    TValueKind kind;
    std::optional<std::string> text;
};

// Every value of the block, in ParamNames order: list items as the window's
// lists show them, IDs as upper-case hex, the frequency with a dot and two
// decimals, raw as the 14 bytes in hex.
std::vector<TParamValue> formatParameters(const TParamBlock& block);

// The frequency text ("433.92") for the block's band and channel codes.
std::optional<std::string> frequencyText(const TParamBlock& block);

// True for the names a user may set: all but frequency_mhz and raw.
bool isSettableName(std::string_view name);
// The settable names, comma separated, for messages.
std::string settableNames();

// Stores the named value into the block as the window would from its controls.
// Numbers match a list item by value ("5" and "05" both name channel 05),
// parity names any letter case, IDs take 1 to 8 (net_id) or 1 to 4 (node_id)
// hex digits right-aligned with zeros. On failure the block is untouched and the
// result is a message naming the value and what is allowed.
std::optional<std::string> setParameter(TParamBlock& block, std::string_view name,
                                        std::string_view value);

// What a settable value may be, as messages and help give it ("1 to 40",
// "433, 470, 868, 915", "hex, 1 to 4 digits"); empty for any other name.
std::string allowedValues(std::string_view name);
