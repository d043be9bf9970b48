#include "wordmere/contracts/wire/records.hpp"

#include <optional>
#include <tuple>

namespace wordmere::contracts::wire {

// The tagged union itself, "type" the tag and "body" the content. Entry, resource and
// source-progress bodies take only the object form.
inline auto describe(json::of<ImportRecordV1::Record>) {
    return json::adjacent<ImportRecordV1::Record>(
        "ImportRecordV1", "type", "body",
        json::newtype<EntryRecord>("entry").with<ObjectOnly<EntryRecord>>(),
        json::newtype<model::DictionaryMetadata>("metadata"),
        json::newtype<ResourceRecord>("resource").with<ObjectOnly<ResourceRecord>>(),
        json::newtype<model::ImportDiagnostic>("diagnostic"),
        json::newtype<PreparedSourcesRecord>("prepared_sources", &PreparedSourcesRecord::sources),
        json::newtype<SourceProgressRecord>("source_progress")
            .with<ObjectOnly<SourceProgressRecord>>());
}

json::Read<PackageProgressV1> PackageProgressV1::from_json_value(const json::Value& value) {
    return json::from_value<PackageProgressV1>(value);
}

json::Read<WireFingerprintV1> WireFingerprintV1::from_json_value(const json::Value& value) {
    return json::from_value<WireFingerprintV1>(value);
}

namespace {

// The entry body as one record: the entry's members, from its own description, beside
// package_progress. Read straight from the text, where the general reading first buffers the
// body to find the members of the flattened entry.
struct DirectEntryBody : model::ImportedEntry {
    std::optional<PackageProgressV1> package_progress;

    template <typename M, typename FC>
    static json::Field<DirectEntryBody, M, FC> rebase(
        const json::Field<model::ImportedEntry, M, FC>& f) {
        return {f.name, f.member, f.presence, f.fallback, f.omit};
    }
    friend auto describe(json::of<DirectEntryBody>) {
        return std::apply(
            [](const auto&... f) {
                return json::record(
                    "EntryBody", rebase(f)...,
                    json::optional("package_progress", &DirectEntryBody::package_progress));
            },
            describe(json::of<model::ImportedEntry>{}).fields);
    }
};

// The common line, {"type":"entry","body":{...}} in that order, read without buffering. Nothing
// where the line is any other or fails: the general reading then gives its result or its failure
// (this one is never more lenient: the buffered reading also accepts variant indexes).
std::optional<ImportRecordV1> direct_entry_record(std::string_view line) {
    json::TextReader r(line);
    json::TextReader::Map m;
    std::string_view key;
    if (r.kind() != json::Kind::object || !r.map_begin(m)) return std::nullopt;
    if (r.map_next(m, key) != 1 || key != "type") return std::nullopt;
    if (r.kind() != json::Kind::string || r.string_view() != "entry") return std::nullopt;
    r.consume();
    if (r.map_next(m, key) != 1 || key != "body") return std::nullopt;
    if (r.kind() != json::Kind::object) return std::nullopt;
    DirectEntryBody body;
    if (!json::read(r, body) || r.map_next(m, key) != 0 || !r.finish()) return std::nullopt;
    EntryRecord entry{std::move(static_cast<model::ImportedEntry&>(body)),
                      std::move(body.package_progress)};
    return ImportRecordV1{std::move(entry)};
}

}  // namespace

json::Read<ImportRecordV1> ImportRecordV1::from_json_str(std::string_view line) {
    if (auto direct = direct_entry_record(line)) return std::move(*direct);
    auto record = json::from_text<Record>(line);
    if (!record) return std::unexpected(std::move(record.error()));
    return ImportRecordV1{std::move(*record)};
}

json::Read<ImportRecordV1> ImportRecordV1::from_chunks(json::TextReader::Chunks chunks) {
    auto record = json::from_chunks<Record>(std::move(chunks));
    if (!record) return std::unexpected(std::move(record.error()));
    return ImportRecordV1{std::move(*record)};
}

model::Result<std::vector<model::PreparedSource>> decode_prepared_sources(
    const std::vector<WireFingerprintV1>& sources) {
    std::vector<model::PreparedSource> out;
    out.reserve(sources.size());
    for (const auto& s : sources) {
        auto path = NativePathV1::to_path(s.path);
        if (!path) return std::unexpected(std::move(path.error()));
        out.push_back(model::PreparedSource{std::move(*path), s.sha256, s.bytes});
    }
    return out;
}

}  // namespace wordmere::contracts::wire
