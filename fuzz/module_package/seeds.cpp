// Seeds: the test builder's signed worker package (plain and with its payload stored, with a data
// descriptor, with an extra field, after entries that share stored bytes) as a whole file for the
// package and archive modes, and its manifest, with variations of its members, for the manifest
// mode.

#include <string>
#include <vector>

#include "package_modes.hpp"
#include "support/seeds.hpp"
#include "wmmod_builder.hpp"

namespace {

using namespace wordmere;
using fuzz::PackageMode;
using modules::testing::PackageBuilder;

std::string framed(PackageMode mode, const std::string& bytes) {
    return std::string(1, static_cast<char>(mode)) + bytes;
}

}  // namespace

void wordmere_fuzz_write_seeds(fuzz::SeedWriter& seeds) {
    modules::testing::TrustFixture trust;
    PackageBuilder builder(trust);
    std::vector<std::pair<std::string, std::string>> packages;
    packages.emplace_back("deflated", builder.bytes());
    {
        auto entries = builder.entries();
        for (auto& e : entries)
            e.method = 0;
        packages.emplace_back("stored", modules::testing::build_zip(entries));
    }
    {
        auto entries = builder.entries();
        for (auto& e : entries)
            e.data_descriptor = true;
        packages.emplace_back("descriptor", modules::testing::build_zip(entries));
    }
    {
        auto entries = builder.entries();
        entries[2].extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
        packages.emplace_back("extra-field", modules::testing::build_zip(entries));
    }
    {
        // Entries that share stored bytes, before the package's own.
        auto entries = modules::testing::quoted_overlap(3, std::string(4096, 'k'));
        const auto package = builder.entries();
        entries.insert(entries.end(), package.begin(), package.end());
        packages.emplace_back("overlap-quoted", modules::testing::build_zip(entries));
    }
    {
        // The package after another archive of the same names, with its own end record.
        const auto package = builder.entries();
        auto other = package;
        for (auto& e : other)
            e.data = "x";
        modules::testing::ZipLayout layout;
        layout.prefix = modules::testing::build_zip(other);
        packages.emplace_back("two-directories", modules::testing::build_zip(package, layout));
    }
    for (const auto& [name, bytes] : packages) {
        seeds.add("package-" + name, framed(PackageMode::package, bytes));
        seeds.add("archive-" + name, framed(PackageMode::archive, bytes));
    }

    seeds.add("manifest-worker", framed(PackageMode::manifest, builder.module_json()));
    const std::pair<const char*, std::function<void(contracts::ModuleManifestV1&)>> edits[] = {
        {"manifest-no-filters", [](auto& m) { m.source_filters.clear(); }},
        {"manifest-any-target", [](auto& m) { m.target = "any"; }},
        {"manifest-nested-path", [](auto& m) { m.files[1].path = "payload/lib/a/b/c.txt"; }},
        {"manifest-newer-api", [](auto& m) { m.requires_.host_api = "^2"; }},
    };
    for (const auto& [name, edit] : edits) {
        PackageBuilder edited(trust);
        edited.edit = edit;
        seeds.add(name, framed(PackageMode::manifest, edited.module_json()));
    }
}
