/*
 * Turns a manifest template and a list of payload files into a zip package and, as a separate
 * step, signs that package. Packing builds the complete manifest first, writes it and the files
 * into a ".part" archive beside the output, and renames that archive once it is closed. Signing
 * reopens the finished package, signs the module.json bytes stored in it and adds module.sig, so
 * packing has to succeed first. Both steps write entries through one helper and report failures as
 * results.
 */
#include "pack.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

#include "wordmere/base/base64.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/contracts/manifest.hpp"
#include "wordmere/contracts/trust.hpp"
#include "wordmere/json/writer.hpp"

namespace wordmere::packer {

namespace {

// The tool's failures are for the person running the build; the code says which step.
std::unexpected<model::AppError> pack_error(std::string message) {
    return std::unexpected(model::AppError::make(model::code::invalid_data, message));
}

// Binary mode keeps the bytes as they are on disk, so sizes and digests taken from the string hold
// for the file. An empty file gives an empty string, not an error.
model::Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return pack_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every entry gets the same time, so that equal inputs give equal packages.
constexpr time_t kEntryTime = 315532800;  // 1980-01-01

// After a failure the archive may hold a half-configured entry, so the caller has to discard it
// instead of closing it. A name already present is replaced, which lets a package be signed again.
model::Result<void> add_entry(zip_t* zip, std::string_view name, const std::string& bytes,
                              bool executable) {
    // The source keeps its own copy: libzip reads it only when the archive is closed.
    auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    // The extra byte keeps the request above zero: malloc(0) may return null, and an empty payload
    // file would then pass for exhausted memory.
    if (copy == nullptr) return pack_error("out of memory");
    std::copy(bytes.begin(), bytes.end(), copy);
    // The last argument hands the buffer to the source, which frees it from then on. Only when no
    // source was made is it freed by hand.
    zip_source_t* source = zip_source_buffer(zip, copy, bytes.size(), 1);
    if (source == nullptr) {
        std::free(copy);
        return pack_error("zip source");
    }
    const zip_int64_t index =
        zip_file_add(zip, std::string(name).c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
    // zip_file_add takes over the source only on success; after a failure it is still ours, and
    // freeing it releases the copied bytes too.
    if (index < 0) {
        zip_source_free(source);
        return pack_error(std::string("zip add: ") + zip_strerror(zip));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    // Unix attributes sit in the upper 16 bits: 0100755 is 0x81ED, stored as 0x81ED0000, a regular
    // file with rwxr-xr-x.
    const zip_uint32_t mode = executable ? 0100755 : 0100644;
    if (zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0 ||
        zip_set_file_compression(zip, i, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_mtime(zip, i, kEntryTime, 0) != 0) {
        return pack_error(std::string("zip entry: ") + zip_strerror(zip));
    }
    return {};
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

// Sources are read before the manifest fields are validated, so a missing file is reported ahead
// of a bad field. "files" and "provenance" from the template are overwritten.
model::Result<std::string> build_manifest(const PackRequest& request) {
    auto text = read_file(request.manifest_template);
    if (!text) return std::unexpected(text.error());
    nlohmann::json manifest = nlohmann::json::parse(*text, nullptr, false);
    // With exceptions off, a syntax error yields a discarded value, which is no object either, so
    // one test covers broken JSON and a top-level array alike.
    if (!manifest.is_object()) return pack_error("the manifest template is no JSON object");
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : request.files) {
        auto bytes = read_file(file.source);
        if (!bytes) return std::unexpected(bytes.error());
        auto digest = base::sha256_hex(*bytes);
        if (!digest) return pack_error("sha256");
        files.push_back({{"path", file.path},
                         {"bytes", bytes->size()},
                         {"sha256", *digest},
                         {"executable", file.executable}});
    }
    manifest["files"] = std::move(files);
    manifest["provenance"] = {{"git_sha", request.git_sha},
                              {"lockfiles", nlohmann::json::object()},
                              {"toolchains", nlohmann::json::object()},
                              {"sdk", "1.0.0"}};
    auto parsed = contracts::ModuleManifestV1::from_json_value(manifest);
    if (!parsed) return pack_error("manifest: " + parsed.error().text());
    // Serialized from the parsed type, so the strict check runs on the very bytes that are packed
    // and later signed.
    std::string bytes = parsed->to_json_bytes();
    // The Core reads module.json strictly; what it refuses is never packed.
    if (auto strict = contracts::ModuleManifestV1::from_strict_json(bytes); !strict) {
        return pack_error("manifest: " + strict.error().message);
    }
    return bytes;
}

model::Result<void> pack_module(const PackRequest& request) {
    // A path such as "out/" has an empty file name and is refused here, before anything is read or
    // created.
    if (request.output.empty() || !request.output.has_filename()) {
        return pack_error("the package needs a file name (--out)");
    }
    auto manifest = build_manifest(request);
    if (!manifest) return std::unexpected(manifest.error());
    // A bare file name has no parent: the package goes into the current folder.
    const auto folder = request.output.parent_path();
    std::error_code fs_error;
    if (!folder.empty()) std::filesystem::create_directories(folder, fs_error);
    if (fs_error) return pack_error("cannot create " + folder.string() + ": " + fs_error.message());
    const auto temporary = request.output.string() + ".part";
    // ZIP_EXCL refuses an existing file, so a leftover ".part" has to go first. Removing a file
    // that is not there sets no error.
    std::filesystem::remove(temporary, fs_error);
    if (fs_error) {
        return pack_error("cannot remove " + temporary + ": " + fs_error.message());
    }
    int error = 0;
    zip_t* zip = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
    if (zip == nullptr) return pack_error("cannot create " + temporary);
    auto added = add_entry(zip, "module.json", *manifest, false);
    // Each source is read again after its digest was taken, so the files must not change while
    // packing runs.
    for (const auto& file : request.files) {
        if (!added) break;
        auto bytes = read_file(file.source);
        if (!bytes) {
            added = std::unexpected(bytes.error());
            break;
        }
        added = add_entry(zip, file.path, *bytes, file.executable);
    }
    if (!added) {
        // libzip writes the archive at zip_close, so discarding it here leaves no ".part" behind.
        zip_discard(zip);
        return added;
    }
    if (zip_close(zip) != 0) {
        // A failed zip_close leaves the handle allocated; discarding releases it.
        zip_discard(zip);
        return pack_error("cannot write " + temporary);
    }
    std::filesystem::rename(temporary, request.output, fs_error);
    if (fs_error) {
        std::filesystem::remove(temporary, fs_error);
        return pack_error("cannot write " + request.output.string());
    }
    return {};
}

model::Result<std::string> sign_document(const std::filesystem::path& key_file,
                                         std::string_view domain, std::string_view document) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(key_file.c_str(), "rb"),
                                                       &std::fclose);
    if (!file) return pack_error("cannot read the key " + key_file.string());
    std::unique_ptr<EVP_PKEY, KeyFree> key(
        PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        return pack_error("not an Ed25519 private key: " + key_file.string());
    }
    // The zero byte marks where the domain ends: "ab" with "c" and "a" with "bc" would otherwise
    // sign the same bytes.
    std::string message(domain);
    message.push_back('\0');
    message.append(document);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t n = signature.size();
    // Ed25519 takes no separate digest, hence the null type and the single call over the whole
    // message. `n` goes in as the buffer's capacity and comes back as the signature's length.
    if (!md || EVP_DigestSignInit(md.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &n,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1 ||
        n != 64) {
        return pack_error("signing failed");
    }
    return signature;
}

// `key_id` is only recorded, not compared with the key: signing with a different key under a known
// id succeeds here and fails at verification.
model::Result<void> sign_package(const std::filesystem::path& package,
                                 const std::filesystem::path& key_file, std::string_view key_id) {
    int error = 0;
    zip_t* zip = zip_open(package.c_str(), 0, &error);
    if (zip == nullptr) return pack_error("cannot open " + package.string());
    zip_stat_t st;
    std::string manifest;
    if (zip_stat(zip, "module.json", 0, &st) != 0) {
        zip_discard(zip);
        return pack_error("no module.json in " + package.string());
    }
    manifest.resize(st.size);
    zip_file_t* member = zip_fopen(zip, "module.json", 0);
    // A short read counts as a failure, since the signature has to cover the whole stored
    // manifest.
    const bool read = member != nullptr && zip_fread(member, manifest.data(), manifest.size()) ==
                                               static_cast<zip_int64_t>(manifest.size());
    if (member != nullptr) zip_fclose(member);
    if (!read) {
        zip_discard(zip);
        return pack_error("cannot read module.json");
    }
    auto signature = sign_document(key_file, contracts::kModuleDomain, manifest);
    if (!signature) {
        zip_discard(zip);
        return std::unexpected(signature.error());
    }
    const std::string sig = json::to_text(
        contracts::DetachedSignature{std::string(key_id), base::base64_encode(*signature)});
    if (auto added = add_entry(zip, "module.sig", sig, false); !added) {
        zip_discard(zip);
        return added;
    }
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        return pack_error("cannot write " + package.string());
    }
    return {};
}

}  // namespace wordmere::packer
