#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TParamBlock;

// Two upper-case hex digits per byte, first byte first.
std::string BytesToHex(const std::uint8_t* bytes, std::size_t count);
// Reads the first 2 * count characters as hex digits (either case). False, and
// the bytes untouched, when the text is shorter or holds anything else there:
// no byte is ever made up from a non-digit.
bool HexToBytes(std::string_view text, std::uint8_t* bytes, std::size_t count);

// The IDs as every output shows them: all their digits, upper case
// ("000001E5", "0100"), and the whole block as its 28 digits.
std::string netIdHex(std::uint32_t id);
std::string nodeIdHex(std::uint16_t id);
std::string blockHex(const TParamBlock& block);

// An ID typed as 1 to 8 (NET ID) or 1 to 4 (NODE ID) hex digits, either case,
// right-aligned: "12" is 0012. Nothing else is one.
std::optional<std::uint32_t> netIdFromHex(std::string_view text);
std::optional<std::uint16_t> nodeIdFromHex(std::string_view text);
