// Any reply text through the identify split and the OK test.
#include "FuzzCheck.h"

#include "protocol/UIdentity.h"

#include <cstdint>
#include <set>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view reply(reinterpret_cast<const char*>(data), size);

    const TIdentity identity = splitIdentity(reply);
    // In "AB_xyz1.0" the underscore is at 2, so the model is "AB" and the version starts at 6 with
    // "1.0". Without an underscore the model is empty and the version starts at 3.
    const auto underscore = reply.find('_');
    FUZZ_CHECK(identity.model.find('_') == std::string::npos);
    // "<model>_" then three skipped characters, then the version to the end.
    const std::size_t skipped = underscore == std::string_view::npos ? 3 : underscore + 4;
    FUZZ_CHECK(reply.substr(0, identity.model.size()) == identity.model);
    if (underscore != std::string_view::npos)
        FUZZ_CHECK(identity.model.size() == underscore);
    else
        FUZZ_CHECK(identity.model.empty());
    // A reply that ends within the skipped characters has no version. The test also keeps substr
    // from throwing on a start past the end.
    if (reply.size() > skipped) {
        FUZZ_CHECK(identity.version.size() == reply.size() - skipped);
        FUZZ_CHECK(reply.substr(skipped) == identity.version);
    } else {
        FUZZ_CHECK(identity.version.empty());
    }

    // Only these whole replies count, so "OK" with anything after it is not one.
    static const std::set<std::string_view> Ok = {"OK", "Ok", "oK", "ok"};
    FUZZ_CHECK(isOkReply(reply) == (Ok.count(reply) == 1));
    return 0;
}
