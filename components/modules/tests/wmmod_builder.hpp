#pragma once

// A test-only writer of `.wmmod` packages: ZIP archives laid out byte by byte (zip_layout.hpp)
// holding a manifest signed with a key generated for the run.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "modules_test_support.hpp"
#include "signing.hpp"
#include "wordmere/base/sha256.hpp"
#include "zip_layout.hpp"

namespace wordmere::modules::testing {

inline std::string sha256_of(const std::string& bytes) {
    return base::sha256_hex(bytes).value();
}

struct PayloadFile {
    std::string path;
    std::string data;
    bool executable = false;
};

// A signed worker package; tests change its parts before `entries()` or `write()`.
struct PackageBuilder {
    const TrustFixture* trust;
    contracts::ModuleManifestV1 manifest;
    std::vector<PayloadFile> files;
    // Applied to the manifest after its file list is made.
    std::function<void(contracts::ModuleManifestV1&)> edit;

    PackageBuilder(const TrustFixture& t, const std::string& id = "xq.fenowl.import.dsl",
                   const std::string& version = "1.0.0")
        : trust(&t), manifest(worker_manifest(id, version)) {
        files = {{"payload/worker", "#!/bin/sh\nexit 0\n", true},
                 {"payload/lib/data.txt", "some data", false}};
    }

    // The manifest's file list as the files are now.
    void list_files() {
        manifest.files.clear();
        for (const auto& f : files) {
            manifest.files.push_back({f.path, f.data.size(), sha256_of(f.data), f.executable});
        }
    }

    std::string module_json() {
        list_files();
        if (edit) edit(manifest);
        return manifest.to_json_bytes();
    }

    std::vector<ZipEntrySpec> entries() {
        const std::string json = module_json();
        std::vector<ZipEntrySpec> out;
        out.push_back({"module.json", json});
        out.push_back({"module.sig", trust->module_sig(json)});
        for (const auto& f : files) {
            ZipEntrySpec e{f.path, f.data};
            e.method = 8;
            e.external = (f.executable ? 0100755u : 0100644u) << 16;
            out.push_back(std::move(e));
        }
        return out;
    }

    static void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream os(path, std::ios::binary | std::ios::trunc);
        os.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string bytes() { return build_zip(entries()); }
    void write(const std::filesystem::path& path) { write_bytes(path, bytes()); }
};

}  // namespace wordmere::modules::testing
