// Hex text both ways: any text into bytes, any bytes into text and back.
#include "FuzzCheck.h"

#include "protocol/UHexText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

bool isHexDigit(char c)
{
    // strchr also finds the terminating zero of its string, so without the first test a zero byte
    // in the text would count as a digit.
    return c != '\0' && std::strchr("0123456789abcdefABCDEF", c) != nullptr;
}

char upper(char c)
{
    return c >= 'a' && c <= 'f' ? char(c - 'a' + 'A') : c;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // The count is drawn apart from the text, so the text may be too short for it, just long
    // enough, or longer.
    const auto count = input.ConsumeIntegralInRange<std::size_t>(0, 24);
    const std::string text = input.ConsumeRemainingBytesAsString();

    // Text into bytes: all or nothing.
    const std::uint8_t Untouched = 0x5A;
    std::vector<std::uint8_t> bytes(count + 1, Untouched); // one guard byte past the end
    const bool took = HexToBytes(text, bytes.data(), count);
    // Characters past 2 * count are not looked at: with count 1, "A1zz" must be taken and "A"
    // refused. With count 0 any text is taken, the empty one too.
    bool allDigits = text.size() >= 2 * count;
    for (std::size_t i = 0; allDigits && i < 2 * count; ++i)
        allDigits = isHexDigit(text[i]);
    FUZZ_CHECK(took == allDigits);
    FUZZ_CHECK(bytes[count] == Untouched);
    if (took) {
        std::string expected = text.substr(0, 2 * count);
        for (char& c : expected)
            c = upper(c);
        FUZZ_CHECK(BytesToHex(bytes.data(), count) == expected);
    } else {
        // A bad digit late in the text must not leave the bytes before it converted.
        for (std::size_t i = 0; i < count; ++i)
            FUZZ_CHECK(bytes[i] == Untouched);
    }

    // Bytes into text and back.
    const auto* raw = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::string hex = BytesToHex(raw, text.size());
    FUZZ_CHECK(hex.size() == 2 * text.size());
    for (char c : hex)
        FUZZ_CHECK(isHexDigit(c) && upper(c) == c);
    // The extra byte is a guard, and also gives an empty text a real buffer to point to.
    std::vector<std::uint8_t> back(text.size() + 1, Untouched);
    FUZZ_CHECK(HexToBytes(hex, back.data(), text.size()));
    FUZZ_CHECK(std::memcmp(back.data(), raw, text.size()) == 0);
    FUZZ_CHECK(back[text.size()] == Untouched);
    return 0;
}
