/*
 * Translates the parameter block into named text values and sets single parameters from text. A
 * name is looked up among the IDs first, then among the list fields; IDs pass through the block's
 * accessors and the hex functions, list fields through an item position that becomes the stored
 * code. The frequency and the raw hex are derived from the block, so they can be shown but not
 * set. Setting returns nothing on success; otherwise it returns a message and leaves the block
 * unchanged.
 */
#include "UParamText.h"

#include "UEscapeText.h"
#include "UHexText.h"

#include <cctype>
#include <charconv>

namespace {

// Ties a parameter name to its list field. The kind decides how typed text is matched, as a number
// or as a word, and how the allowed items are written out.
struct TNamedField
{
    std::string_view name;
    TField field;
    TValueKind kind;
};
const TNamedField NamedFields[] = {
    {"baud_rate", TField::BaudRate, TValueKind::Number},
    {"data_bits", TField::DataBits, TValueKind::Number},
    {"parity", TField::Parity, TValueKind::Text},
    {"stop_bits", TField::StopBits, TValueKind::Number},
    {"band", TField::Band, TValueKind::Number},
    {"channel", TField::Channel, TValueKind::Number},
    {"data_rate", TField::DataRate, TValueKind::Number},
    {"power", TField::Power, TValueKind::Number},
};

// The IDs, read and written through the block's own accessors.
template <auto Hex, auto Get> std::string idText(const TParamBlock& block)
{
    return Hex((block.*Get)());
}

// The conversion and the setter are template arguments, so each ID gets a plain function whose
// address fits the table below. The block is written only once the text has parsed.
template <auto FromHex, auto Set> bool setIdText(TParamBlock& block, std::string_view text)
{
    const auto id = FromHex(text);
    if (id)
        (block.*Set)(*id);
    return id.has_value();
}

// The digit count serves the messages only; the limit itself is enforced by the hex function
// behind set.
struct TNamedId
{
    std::string_view name;
    std::size_t digits;
    std::string (*text)(const TParamBlock&);
    bool (*set)(TParamBlock&, std::string_view);
};
const TNamedId NamedIds[] = {
    {"net_id", 2 * TParamBlock::NetIdSize, idText<netIdHex, &TParamBlock::netId>,
     setIdText<netIdFromHex, &TParamBlock::setNetId>},
    {"node_id", 2 * TParamBlock::NodeIdSize, idText<nodeIdHex, &TParamBlock::nodeId>,
     setIdText<nodeIdFromHex, &TParamBlock::setNodeId>},
};

const std::string_view FrequencyName = "frequency_mhz";
const std::string_view RawName = "raw";

// The result points into the static table, so it stays valid and is not to be freed; null means no
// list field has this name.
const TNamedField* namedField(std::string_view name)
{
    for (const TNamedField& f : NamedFields)
        if (f.name == name)
            return &f;
    return nullptr;
}

const TNamedId* namedId(std::string_view name)
{
    for (const TNamedId& id : NamedIds)
        if (id.name == name)
            return &id;
    return nullptr;
}

std::optional<long> decimalValue(std::string_view text)
{
    // Digits only: no sign, no spaces, nothing after the number.
    long value = 0;
    const char* end = text.data() + text.size();
    // Nine digits reach at most 999999999, which fits even a 32-bit long.
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars accepts a leading minus, so the first character is tested too; stop short of end
    // means something follows the number, as in "96x".
    if (error != std::errc() || stop != end || !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    return value;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Item positions by the value a user gives; -1 when no item has it.
int positionForText(const TNamedField& f, std::string_view text)
{
    const TFieldTable& t = fieldTable(f.field);
    if (f.kind == TValueKind::Text) {
        for (int i = 0; i < t.itemCount; ++i)
            if (equalIgnoringCase(t.items[i], text))
                return i;
        return -1;
    }
    const std::optional<long> value = decimalValue(text);
    if (!value)
        return -1;
    // Compared as numbers, so "1", "01" and "001" all select the channel item "01".
    for (int i = 0; i < t.itemCount; ++i)
        if (decimalValue(t.items[i]) == value)
            return i;
    return -1;
}

// The position must lie within the list. A number goes through decimalValue to lose its leading
// zeros, so "01" reads "1"; this relies on number fields having items of digits only.
std::string itemText(const TNamedField& f, int position)
{
    const char* item = fieldTable(f.field).items[position];
    if (f.kind == TValueKind::Number)
        return std::to_string(*decimalValue(item));
    return item;
}

std::string allowedItems(const TNamedField& f)
{
    const TFieldTable& t = fieldTable(f.field);
    bool consecutive = f.kind == TValueKind::Number;
    // Stops at the first gap. Channels run without one and become "1 to 40"; 433 and 470 are not
    // neighbours, so the bands are listed one by one.
    for (int i = 1; consecutive && i < t.itemCount; ++i)
        consecutive = *decimalValue(t.items[i]) == *decimalValue(t.items[i - 1]) + 1;
    if (consecutive)
        return itemText(f, 0) + " to " + itemText(f, t.itemCount - 1);
    std::string list;
    for (int i = 0; i < t.itemCount; ++i)
        list += (i ? ", " : "") + itemText(f, i);
    if (f.kind == TValueKind::Text)
        list += " (any letter case)";
    return list;
}

std::string refusal(std::string_view name, std::string_view value, const std::string& allowed)
{
    // The value is whatever was typed, so it is escaped and cut before it enters the message.
    return std::string(name) + ": " + quotedValue(value) + " is not allowed; allowed: " + allowed;
}

// "12" names 0012, not twelve: the help and the messages say "hex" first.
std::string idDigits(std::size_t digits)
{
    return "hex, 1 to " + std::to_string(digits) + " digits";
}

std::optional<std::string> setId(TParamBlock& block, const TNamedId& id, std::string_view value)
{
    if (!id.set(block, value))
        return refusal(id.name, value, idDigits(id.digits));
    return std::nullopt;
}

} // namespace

std::optional<std::string> frequencyText(const TParamBlock& block)
{
    const int band = positionForCode(TField::Band, block.bytes[TParamBlock::Band]);
    const int channel = positionForCode(TField::Channel, block.bytes[TParamBlock::Channel]);
    // A code outside its list has no band value or channel number to calculate with, so there is
    // no frequency.
    if (band < 0 || channel < 0)
        return std::nullopt;
    const long bandMHz = *decimalValue(fieldTable(TField::Band).items[band]);
    // Positions count from 0 and channels from 1: position 19 is channel 20.
    const double mhz = carrierFrequency(band, int(bandMHz), channel + 1);
    // to_chars ignores the C locale, so the separator is always a dot.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, mhz, std::chars_format::fixed, 2);
    // to_chars writes no terminating NUL, so the end of the text comes from result.ptr.
    return std::string(text, result.ptr);
}

std::vector<TParamValue> formatParameters(const TParamBlock& block)
{
    std::vector<TParamValue> values;
    // ParamNames sets the order of the output; a name that matches none of the branches adds
    // nothing.
    for (std::string_view name : ParamNames) {
        if (const TNamedId* id = namedId(name)) {
            values.push_back({name, TValueKind::Text, id->text(block)});
        } else if (const TNamedField* f = namedField(name)) {
            const int position = positionForCode(f->field, block.bytes[fieldTable(f->field).index]);
            std::optional<std::string> text;
            // A code that names no item still yields an entry, but without text. The item is
            // copied as it stands, so channel 1 shows as "01" here and as "1" in the list of
            // allowed values.
            if (position >= 0)
                text = fieldTable(f->field).items[position];
            values.push_back({name, f->kind, text});
        } else if (name == FrequencyName) {
            values.push_back({name, TValueKind::Number, frequencyText(block)});
        } else if (name == RawName) {
            values.push_back({name, TValueKind::Text, blockHex(block)});
        }
    }
    return values;
}

bool isSettableName(std::string_view name)
{
    return namedId(name) || namedField(name);
}

std::string settableNames()
{
    std::string names;
    // Walks ParamNames rather than the two tables, so the names appear in the same order as in the
    // formatted output.
    for (std::string_view name : ParamNames)
        if (isSettableName(name))
            names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

std::optional<std::string> setParameter(TParamBlock& block, std::string_view name,
                                        std::string_view value)
{
    if (const TNamedId* id = namedId(name))
        return setId(block, *id, value);
    const TNamedField* f = namedField(name);
    if (!f)
        return "unknown parameter " + quotedValue(name) + "; known: " + settableNames();
    const int position = positionForText(*f, value);
    // Refused before the store below, as position -1 would otherwise be turned into a code.
    if (position < 0)
        return refusal(name, value, allowedItems(*f));
    // For "data_bits" and "8" the position is 1 and the offset 1, so byte 5 becomes 2; for
    // "baud_rate" and "9600" position 3 is stored as 3 in byte 4.
    block.bytes[fieldTable(f->field).index] = codeForPosition(f->field, position);
    return std::nullopt;
}

std::string allowedValues(std::string_view name)
{
    if (const TNamedId* id = namedId(name))
        return idDigits(id->digits);
    const TNamedField* f = namedField(name);
    // An unknown name and the derived ones, which cannot be set, give an empty text.
    return f ? allowedItems(*f) : std::string();
}
