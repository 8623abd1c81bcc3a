#pragma once

#include <string>
#include <string_view>

// An Identify reply reads "<model>_xyz<version>".
struct TIdentity
{
    std::string model;
    std::string version;
};

// Without "_" the model is empty and the version starts at the fourth character.
TIdentity splitIdentity(std::string_view reply);

// True when a reply is "OK" in any letter case and nothing else.
bool isOkReply(std::string_view reply);

// True when a reply is printable ASCII of the form "<model>_xyz<version>" with a
// model and a version: anything else did not come from a module identifying.
bool isWellFormedIdentity(std::string_view reply);
