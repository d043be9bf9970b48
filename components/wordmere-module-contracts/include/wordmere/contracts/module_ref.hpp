#pragma once

#include <string>

#include "wordmere/contracts/semver.hpp"

namespace wordmere::contracts {

// One build of one module for one platform target.
struct ModuleRef {
    std::string id;
    Version version;
    std::string target;
    std::string archive_sha256;

    // All four members equal; versions in every part, build metadata included.
    friend bool operator==(const ModuleRef&, const ModuleRef&) = default;
};

}  // namespace wordmere::contracts
