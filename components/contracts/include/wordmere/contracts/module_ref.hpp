#pragma once

// A module reference: id, version, target and archive digest, the key under which one build of
// a module is installed, pinned and run.

#include <string>

#include "wordmere/contracts/module_id.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/json/codec.hpp"

namespace wordmere::contracts {

// One build of one module for one platform target.
struct ModuleRef {
    std::string id;
    Version version;
    std::string target;
    std::string archive_sha256;

    // All four members equal; versions in every part, build metadata included.
    friend bool operator==(const ModuleRef&, const ModuleRef&) = default;

    // Whole JSON text (only white space may follow) and the parsed-value form.
    static json::Read<ModuleRef> from_json(std::string_view text);
    static json::Read<ModuleRef> from_json_value(const json::Value& value);
    // Appends the compact object: id, version, target, archive_sha256.
    void to_json(std::string& out) const;

    friend auto describe(json::of<ModuleRef>) {
        return json::record("ModuleRef", json::required("id", &ModuleRef::id).with<ModuleIdCodec>(),
                            json::required("version", &ModuleRef::version),
                            json::required("target", &ModuleRef::target),
                            json::required("archive_sha256", &ModuleRef::archive_sha256));
    }
};

}  // namespace wordmere::contracts
