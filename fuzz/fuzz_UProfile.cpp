// Any file as a profile: either a profile whose every value applies, or an
// error that names the line or the key at fault; a block written out as a
// profile reads back to the same block.
#include "FuzzCheck.h"

#include "UProfile.h"

#include <QCoreApplication>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const TProfileResult result = parseProfile(bytes);
    if (!result.profile) {
        FUZZ_CHECK(result.error.startsWith(QStringLiteral("line ")) ||
                   result.error.startsWith(QStringLiteral("key \"")));
        return 0;
    }
    FUZZ_CHECK(result.error.isEmpty());

    // Applied over a valid block, then written out and read back.
    TParamBlock applied = defaultParameters();
    applyProfile(*result.profile, applied);
    const TProfileResult again = parseProfile(profileDocument(applied));
    FUZZ_CHECK(again.profile.has_value());
    TParamBlock back{};
    applyProfile(*again.profile, back);
    FUZZ_CHECK(back == applied);
    return 0;
}
