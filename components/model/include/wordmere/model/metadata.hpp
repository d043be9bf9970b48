#pragma once

// The descriptive records of a dictionary and of one stored version of it. Every member is always
// present and always written; none is optional or defaulted.

#include <cstdint>
#include <string>
#include <string_view>

#include "wordmere/json/codec.hpp"

namespace wordmere::model {

struct DictionaryMetadata {
    std::string title;
    std::string description;
    std::string index_language;
    std::string contents_language;
    std::string source_encoding;

    static json::Read<DictionaryMetadata> from_json(json::TextReader& reader) {
        return json::read<DictionaryMetadata>(reader);
    }
    static json::Read<DictionaryMetadata> parse(std::string_view text) {
        return json::from_text<DictionaryMetadata>(text);
    }
    std::string to_json() const { return json::to_text(*this); }
    std::string to_json_pretty() const { return json::to_text_pretty(*this); }
    json::Value to_json_value() const { return json::to_value(*this); }

    friend bool operator==(const DictionaryMetadata&, const DictionaryMetadata&) = default;
    friend auto describe(json::of<DictionaryMetadata>) {
        using M = DictionaryMetadata;
        return json::record("DictionaryMetadata", json::required("title", &M::title),
                            json::required("description", &M::description),
                            json::required("index_language", &M::index_language),
                            json::required("contents_language", &M::contents_language),
                            json::required("source_encoding", &M::source_encoding));
    }
};

// The built-in DSL importer that PackageMetadata::make names until the job sets the real one.
inline constexpr std::string_view kBuiltinImporterId = "builtin.import.dsl";
inline constexpr std::string_view kBuiltinImporterVersion = "0.1.0";

struct PackageMetadata {
    std::string dictionary_id;
    std::string dictionary_version;
    std::string importer_id;
    std::string importer_version;
    DictionaryMetadata metadata;

    // The two ids as given (not checked), the built-in importer, empty metadata.
    static PackageMetadata make(std::string dictionary_id, std::string dictionary_version);

    static json::Read<PackageMetadata> from_json(json::TextReader& reader) {
        return json::read<PackageMetadata>(reader);
    }
    static json::Read<PackageMetadata> parse(std::string_view text) {
        return json::from_text<PackageMetadata>(text);
    }
    std::string to_json() const { return json::to_text(*this); }
    std::string to_json_pretty() const { return json::to_text_pretty(*this); }
    json::Value to_json_value() const { return json::to_value(*this); }

    friend bool operator==(const PackageMetadata&, const PackageMetadata&) = default;
    friend auto describe(json::of<PackageMetadata>) {
        using M = PackageMetadata;
        return json::record("PackageMetadata", json::required("dictionary_id", &M::dictionary_id),
                            json::required("dictionary_version", &M::dictionary_version),
                            json::required("importer_id", &M::importer_id),
                            json::required("importer_version", &M::importer_version),
                            json::required("metadata", &M::metadata));
    }
};

struct PackageManifest {
    std::uint32_t schema_version = 0;
    std::string normalization_version;
    PackageMetadata package;
    std::string content_sha256;
    std::uint64_t content_bytes = 0;
    std::uint64_t entries = 0;
    std::uint64_t resources = 0;

    // Reads `manifest.json` from an open descriptor, chunk by chunk, without holding the whole
    // file; the descriptor is closed before returning, on success and on failure. Values are not
    // judged here (a schema_version of 2 reads fine).
    static json::Read<PackageManifest> read_from_file(int fd);
    static json::Read<PackageManifest> from_json(json::TextReader& reader) {
        return json::read<PackageManifest>(reader);
    }
    static json::Read<PackageManifest> parse(std::string_view text) {
        return json::from_text<PackageManifest>(text);
    }
    std::string to_json() const { return json::to_text(*this); }
    // The form of manifest.json: two spaces per level, ": " after names, LF line ends, no final LF.
    std::string to_json_pretty() const { return json::to_text_pretty(*this); }
    json::Value to_json_value() const { return json::to_value(*this); }

    friend bool operator==(const PackageManifest&, const PackageManifest&) = default;
    friend auto describe(json::of<PackageManifest>) {
        using M = PackageManifest;
        return json::record("PackageManifest", json::required("schema_version", &M::schema_version),
                            json::required("normalization_version", &M::normalization_version),
                            json::required("package", &M::package),
                            json::required("content_sha256", &M::content_sha256),
                            json::required("content_bytes", &M::content_bytes),
                            json::required("entries", &M::entries),
                            json::required("resources", &M::resources));
    }
};

}  // namespace wordmere::model
