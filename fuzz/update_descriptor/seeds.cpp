// Seeds: the tests' valid descriptor and variations of it, latest-version records, update
// addresses, and a key, a signature (prehashed and legacy) and data made by Debian's minisign.

#include <string>

#include "support/seeds.hpp"
#include "update_modes.hpp"
#include "update_test_support.hpp"

namespace {

using namespace wordmere;
using fuzz::UpdateMode;

std::string framed(UpdateMode mode, const std::string& rest) {
    return std::string(1, static_cast<char>(mode)) + rest;
}

}  // namespace

void wordmere_fuzz_write_seeds(fuzz::SeedWriter& seeds) {
    using update::testing::descriptor_value;
    using update::testing::text_of;
    seeds.add("descriptor", framed(UpdateMode::descriptor, text_of(descriptor_value())));
    {
        auto d = descriptor_value("1.2.3-rc.1+build.5");
        d["updater"] = nullptr;
        seeds.add("descriptor-no-updater", framed(UpdateMode::descriptor, text_of(d)));
    }
    {
        auto d = descriptor_value();
        d["validation"] = true;
        d["schemas"] = {{"min", 3}, {"max", 1}};
        seeds.add("descriptor-schemas", framed(UpdateMode::descriptor, text_of(d)));
    }
    seeds.add("latest", framed(UpdateMode::latest, "{\"version\":\"0.5.0\",\"notes\":[1,{}]}"));
    seeds.add("latest-pre", framed(UpdateMode::latest, "{\"version\":\"1.0.0-beta.2+x\"}"));
    seeds.add("url", framed(UpdateMode::url, "https://feed.test:8443/zuno/latest.json?x=1"));
    seeds.add("url-idna",
              framed(UpdateMode::url, "https://user@b\xC3\xBC\x63her.example/%7Epath#frag"));
    seeds.add("url-ipv6", framed(UpdateMode::url, "https://[::ffff:127.0.0.1]/a/../b"));

    update::testing::MinisignKeys keys;
    const std::string data = "the installer's bytes";
    for (const bool legacy : {false, true}) {
        const std::string rest = keys.public_file() + std::string(fuzz::kMinisignSeparator) +
                                 keys.sign(data, legacy) + std::string(fuzz::kMinisignSeparator) +
                                 data;
        seeds.add(legacy ? "minisign-legacy" : "minisign", framed(UpdateMode::minisign, rest));
    }
}
