// Any value text under any parameter name into any block, and any block into
// the texts both programs show: a refused value leaves the block untouched and
// says what was wrong; a taken one changes only its own bytes; every text shown
// reads back to the same bytes.
#include "FuzzCheck.h"

#include "protocol/UEscapeText.h"
#include "protocol/UHexText.h"
#include "protocol/UParamText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace {

// The bytes a settable name writes: [first, first + count).
std::pair<std::size_t, std::size_t> bytesOfName(std::string_view name)
{
    if (name == "net_id")
        return {TParamBlock::NetId, TParamBlock::NetIdSize};
    if (name == "node_id")
        return {TParamBlock::NodeId, TParamBlock::NodeIdSize};
    static const std::pair<std::string_view, TField> Lists[] = {
        {"baud_rate", TField::BaudRate}, {"data_bits", TField::DataBits},
        {"parity", TField::Parity},      {"stop_bits", TField::StopBits},
        {"band", TField::Band},          {"channel", TField::Channel},
        {"data_rate", TField::DataRate}, {"power", TField::Power}};
    for (const auto& [listName, field] : Lists)
        if (listName == name)
            return {fieldTable(field).index, 1};
    return {0, 0};
}

std::optional<std::string> shownText(const TParamBlock& block, std::string_view name)
{
    for (const TParamValue& v : formatParameters(block))
        if (v.name == name)
            return v.text;
    FUZZ_CHECK(!"every name is shown");
    return std::nullopt;
}

void checkShownTextsReadBack(const TParamBlock& block)
{
    const std::vector<TParamValue> values = formatParameters(block);
    FUZZ_CHECK(values.size() == ParamNames.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const TParamValue& v = values[i];
        FUZZ_CHECK(v.name == ParamNames[i]);
        if (v.name == "raw")
            FUZZ_CHECK(v.text == BytesToHex(block.bytes.data(), block.bytes.size()));
        if (!isSettableName(v.name) || !v.text)
            continue;
        TParamBlock back{};
        back.bytes.fill(0xEE);
        FUZZ_CHECK(!setParameter(back, v.name, *v.text));
        const auto [first, count] = bytesOfName(v.name);
        for (std::size_t b = first; b < first + count; ++b)
            FUZZ_CHECK(back.bytes[b] == block.bytes[b]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    TParamBlock block;
    for (std::uint8_t& b : block.bytes)
        b = input.ConsumeIntegral<std::uint8_t>();
    const auto pick = input.ConsumeIntegral<std::uint8_t>();
    const std::string made = input.ConsumeRandomLengthString(24);
    const std::string_view name = pick < 240 ? ParamNames[pick % ParamNames.size()] : made;
    const std::string value = input.ConsumeRemainingBytesAsString();

    checkShownTextsReadBack(block);

    TParamBlock changed = block;
    const std::optional<std::string> refused = setParameter(changed, name, value);
    if (refused) {
        FUZZ_CHECK(changed == block);
        // A made-up name is quoted escaped, a known one as it is.
        FUZZ_CHECK(refused->find(isSettableName(name) ? std::string(name) : quotedValue(name)) !=
                   std::string::npos);
        return 0;
    }
    FUZZ_CHECK(isSettableName(name));
    const auto [first, count] = bytesOfName(name);
    for (std::size_t b = 0; b < TParamBlock::Size; ++b)
        if (b < first || b >= first + count)
            FUZZ_CHECK(changed.bytes[b] == block.bytes[b]);
    // What the programs then show for it sets the same bytes again.
    const std::optional<std::string> shown = shownText(changed, name);
    FUZZ_CHECK(shown.has_value());
    TParamBlock again = block;
    FUZZ_CHECK(!setParameter(again, name, *shown));
    FUZZ_CHECK(again == changed);
    return 0;
}
