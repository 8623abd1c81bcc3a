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

// Text that came from the module, safe to show or store: printable ASCII stays,
// a backslash is doubled and any other byte becomes \xNN, so nothing the module
// sends can move a cursor, retitle a terminal or forge a line.
std::string escapeModuleText(std::string_view bytes);
