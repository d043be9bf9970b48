#pragma once

// Packing a module folder into its .wmmod: the manifest template completed with the payload's
// files (sizes, digests, executable flags) and the build's provenance, the payload laid out under
// "payload/", and the detached signature over module.json made with a release key, in the
// build or afterwards.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/model/error.hpp"

namespace wordmere::packer {

struct PayloadFile {
    std::filesystem::path source;
    std::string path;  // inside the package, beginning with "payload/"
    bool executable = false;
};

struct PackRequest {
    std::filesystem::path manifest_template;  // module.json without "files" and "provenance"
    std::vector<PayloadFile> files;
    std::string git_sha;
    std::filesystem::path output;
};

// The manifest of the package as its module.json bytes (compact, checked by the strict reader).
model::Result<std::string> build_manifest(const PackRequest& request);

// Writes the package without a signature; `sign_package` adds it.
model::Result<void> pack_module(const PackRequest& request);

// Signs module.json of a package under "WORDMERE-MODULE/v1" with the PEM private key in
// `key_file` and stores the detached signature as module.sig (replacing one that is there).
model::Result<void> sign_package(const std::filesystem::path& package,
                                 const std::filesystem::path& key_file, std::string_view key_id);

// The raw Ed25519 signature of domain, zero byte, document by the PEM private key.
model::Result<std::string> sign_document(const std::filesystem::path& key_file,
                                         std::string_view domain, std::string_view document);

}  // namespace wordmere::packer
