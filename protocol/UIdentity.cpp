/*
 * Takes replies apart and checks them by position around the first underscore. Splitting accepts
 * any text and leaves a missing part empty; the well-formedness check is separate and stricter.
 */
#include "UIdentity.h"

#include <algorithm>
#include <cctype>

TIdentity splitIdentity(std::string_view reply)
{
    const auto underscore = reply.find('_');
    // The "_" and the three characters after it are skipped; with no "_" the
    // same arithmetic starts the version at the fourth character.
    const std::size_t versionStart = underscore == std::string_view::npos ? 3 : underscore + 4;
    TIdentity identity;
    if (underscore != std::string_view::npos)
        identity.model = std::string(reply.substr(0, underscore));
    // A reply that ends too early leaves the version empty; substr throws when the start lies past
    // the end.
    if (versionStart < reply.size())
        identity.version = std::string(reply.substr(versionStart));
    return identity;
}

bool isOkReply(std::string_view reply)
{
    return reply.size() == 2 && std::toupper(static_cast<unsigned char>(reply[0])) == 'O' &&
           std::toupper(static_cast<unsigned char>(reply[1])) == 'K';
}

namespace {
bool isPrintableAscii(unsigned char c)
{
    return c >= 0x20 && c <= 0x7e;
}
} // namespace

bool isWellFormedIdentity(std::string_view reply)
{
    if (!std::all_of(reply.begin(), reply.end(),
                     [](char c) { return isPrintableAscii(static_cast<unsigned char>(c)); }))
        return false;
    const auto underscore = reply.find('_');
    // "A_xyz1" passes, as its size 6 exceeds 1 + 4; "A_xyz" has size 5 and no version.
    return underscore != std::string_view::npos && underscore > 0 && reply.size() > underscore + 4;
}
