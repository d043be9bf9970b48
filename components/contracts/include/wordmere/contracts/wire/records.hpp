#pragma once

// The records an importer writes into its outbox batches (entries, resources, diagnostics,
// progress), read by the Core only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wordmere/contracts/wire/native_path.hpp"
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/contracts/wire/wire_enum.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/model/entry.hpp"
#include "wordmere/model/import_sink.hpp"
#include "wordmere/model/metadata.hpp"

namespace wordmere::contracts::wire {

// The records of an importer's outbox batches, one per line. The Core only reads them. Every
// record follows the same wire rules: object form (any order, unknown members skipped, a
// repeated member refused) or, where allowed, the array form with every field in order; an
// enumeration is its name or a one-member object naming it.

enum class PackageProgressUnit { bytes, entries };

inline auto describe(json::of<PackageProgressUnit>) {
    return json::enumeration<PackageProgressUnit>("PackageProgressUnit", "bytes", "entries");
}

// How far the worker has come building the package; no unit counts as bytes.
struct PackageProgressV1 {
    std::uint64_t completed = 0;
    std::uint64_t total = 0;
    std::optional<PackageProgressUnit> unit;

    friend bool operator==(const PackageProgressV1&, const PackageProgressV1&) = default;
    static json::Read<PackageProgressV1> from_json_value(const json::Value& value);

    friend auto describe(json::of<PackageProgressV1>) {
        using P = PackageProgressV1;
        using Unit =
            json::OptionalCodec<PackageProgressUnit, WireEnumCodec<PackageProgressUnit, true>>;
        return json::record("PackageProgressV1", json::required("completed", &P::completed),
                            json::required("total", &P::total),
                            json::defaulted("unit", &P::unit).with<Unit>());
    }
};

// One source file as the worker prepared it.
struct WireFingerprintV1 {
    NativePathV1 path;
    std::string sha256;
    std::uint64_t bytes = 0;

    friend bool operator==(const WireFingerprintV1&, const WireFingerprintV1&) = default;
    static json::Read<WireFingerprintV1> from_json_value(const json::Value& value);

    friend auto describe(json::of<WireFingerprintV1>) {
        return json::record(
            "WireFingerprintV1",
            json::required("path", &WireFingerprintV1::path).with<WorkerNativePathCodec>(),
            json::required("sha256", &WireFingerprintV1::sha256),
            json::required("bytes", &WireFingerprintV1::bytes));
    }
};

// "entry": the twelve members of an ImportedEntry stand directly in the body, beside an optional
// package_progress. Object form only.
struct EntryRecord {
    model::ImportedEntry entry;
    std::optional<PackageProgressV1> package_progress;

    friend bool operator==(const EntryRecord&, const EntryRecord&) = default;
    friend auto describe(json::of<EntryRecord>) {
        return json::record("EntryBody", json::flatten(&EntryRecord::entry),
                            json::optional("package_progress", &EntryRecord::package_progress));
    }
};

// "resource": a key and the outbox file holding its bytes. Object form only.
struct ResourceRecord {
    std::string key;
    OutboxRefV1 artifact;

    friend bool operator==(const ResourceRecord&, const ResourceRecord&) = default;
    friend auto describe(json::of<ResourceRecord>) {
        return json::record("ResourceBody", json::required("key", &ResourceRecord::key),
                            json::required("artifact", &ResourceRecord::artifact));
    }
};

// "prepared_sources": the sources the worker prepared, in order.
struct PreparedSourcesRecord {
    std::vector<WireFingerprintV1> sources;
    friend bool operator==(const PreparedSourcesRecord&, const PreparedSourcesRecord&) = default;
};

// "source_progress": bytes of the sources prepared so far. Object form only.
struct SourceProgressRecord {
    std::uint64_t completed = 0;
    std::uint64_t total = 0;

    friend bool operator==(const SourceProgressRecord&, const SourceProgressRecord&) = default;
    friend auto describe(json::of<SourceProgressRecord>) {
        return json::record("SourceProgressBody",
                            json::required("completed", &SourceProgressRecord::completed),
                            json::required("total", &SourceProgressRecord::total));
    }
};

// One line of an outbox batch: {"type": tag, "body": ...} in either member order, or
// [tag, body].
struct ImportRecordV1 {
    using Record =
        std::variant<EntryRecord, model::DictionaryMetadata, ResourceRecord,
                     model::ImportDiagnostic, PreparedSourcesRecord, SourceProgressRecord>;
    Record record;

    friend bool operator==(const ImportRecordV1&, const ImportRecordV1&) = default;

    // One line without its line end: at most 127 levels of nesting, only white space after the
    // record.
    static json::Read<ImportRecordV1> from_json_str(std::string_view line);
    // The same line delivered in pieces, never held whole.
    static json::Read<ImportRecordV1> from_chunks(json::TextReader::Chunks chunks);
};

// The prepared sources as the sink receives them, each path decoded for this platform; the first
// path that does not decode gives its "invalid_native_path".
model::Result<std::vector<model::PreparedSource>> decode_prepared_sources(
    const std::vector<WireFingerprintV1>& sources);

}  // namespace wordmere::contracts::wire
