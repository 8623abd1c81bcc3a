#include "UParamText.h"

#include "UIdentity.h"

#include <cctype>
#include <charconv>

namespace {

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

struct TNamedId
{
    std::string_view name;
    TParamBlock::Index index;
    std::size_t size;
};
const TNamedId NamedIds[] = {{"net_id", TParamBlock::NetId, TParamBlock::NetIdSize},
                             {"node_id", TParamBlock::NodeId, TParamBlock::NodeIdSize}};

const std::string_view FrequencyName = "frequency_mhz";
const std::string_view RawName = "raw";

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
    if (text.empty() || text.size() > 9)
        return std::nullopt;
    const auto [stop, error] = std::from_chars(text.data(), end, value);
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
    for (int i = 0; i < t.itemCount; ++i)
        if (decimalValue(t.items[i]) == value)
            return i;
    return -1;
}

std::string itemText(const TNamedField& f, int position)
{
    const char* item = fieldTable(f.field).items[position];
    if (f.kind == TValueKind::Number)
        return std::to_string(*decimalValue(item));
    return item;
}

std::string allowedValues(const TNamedField& f)
{
    const TFieldTable& t = fieldTable(f.field);
    bool consecutive = f.kind == TValueKind::Number;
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
    return std::string(name) + ": " + quotedValue(value) + " is not allowed; allowed: " + allowed;
}

// "12" names 0012, not twelve: the help and the messages say "hex" first.
std::string idDigits(std::size_t digits)
{
    return "hex, 1 to " + std::to_string(digits) + " digits";
}

std::optional<std::string> setId(TParamBlock& block, const TNamedId& id, std::string_view value)
{
    const std::size_t digits = 2 * id.size;
    if (value.empty() || value.size() > digits)
        return refusal(id.name, value, idDigits(digits));
    const std::string aligned = std::string(digits - value.size(), '0') + std::string(value);
    if (!HexToBytes(aligned, &block.bytes[id.index], id.size))
        return refusal(id.name, value, idDigits(digits));
    return std::nullopt;
}

} // namespace

std::optional<std::string> frequencyText(const TParamBlock& block)
{
    const int band = positionForCode(TField::Band, block.bytes[TParamBlock::Band]);
    const int channel = positionForCode(TField::Channel, block.bytes[TParamBlock::Channel]);
    if (band < 0 || channel < 0)
        return std::nullopt;
    const long bandMHz = *decimalValue(fieldTable(TField::Band).items[band]);
    const double mhz = carrierFrequency(band, int(bandMHz), channel + 1);
    // to_chars ignores the C locale, so the separator is always a dot.
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, mhz, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

std::vector<TParamValue> formatParameters(const TParamBlock& block)
{
    std::vector<TParamValue> values;
    for (std::string_view name : ParamNames) {
        if (const TNamedId* id = namedId(name)) {
            values.push_back(
                {name, TValueKind::Text, BytesToHex(&block.bytes[id->index], id->size)});
        } else if (const TNamedField* f = namedField(name)) {
            const int position = positionForCode(f->field, block.bytes[fieldTable(f->field).index]);
            std::optional<std::string> text;
            if (position >= 0)
                text = fieldTable(f->field).items[position];
            values.push_back({name, f->kind, text});
        } else if (name == FrequencyName) {
            values.push_back({name, TValueKind::Number, frequencyText(block)});
        } else if (name == RawName) {
            values.push_back(
                {name, TValueKind::Text, BytesToHex(block.bytes.data(), block.bytes.size())});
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
    if (position < 0)
        return refusal(name, value, allowedValues(*f));
    block.bytes[fieldTable(f->field).index] = codeForPosition(f->field, position);
    return std::nullopt;
}

std::string quotedValue(std::string_view value)
{
    std::string text = escapeModuleText(value.substr(0, QuotedLimit));
    if (value.size() > QuotedLimit)
        text += "...";
    return '"' + text + '"';
}
