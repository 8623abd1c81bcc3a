#pragma once

#include <string_view>

// Every command starts with AA FA; the third byte selects it. Each reply ends
// with two bytes that carry nothing for us.
inline constexpr std::string_view CmdIdentify{"\xAA\xFA\xAA", 3};
inline constexpr std::string_view CmdRead{"\xAA\xFA\x01", 3};
inline constexpr std::string_view CmdDefault{"\xAA\xFA\x02", 3};
inline constexpr std::string_view CmdSet{"\xAA\xFA\x03", 3}; // followed by the 14-byte block
inline constexpr std::size_t ReplyTrailerSize = 2;

// The command a frame starts with, for traces; empty for anything else.
inline std::string_view frameName(std::string_view frame)
{
    struct TNamedCommand
    {
        std::string_view command;
        std::string_view name;
    };
    static constexpr TNamedCommand Names[] = {
        {CmdIdentify, "IDENTIFY"}, {CmdRead, "READ"}, {CmdDefault, "DEFAULT"}, {CmdSet, "SET"}};
    for (const TNamedCommand& n : Names)
        if (frame.substr(0, n.command.size()) == n.command)
            return n.name;
    return {};
}
