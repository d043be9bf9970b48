#include "wordmere/contracts/wire/records.hpp"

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

json::Read<ImportRecordV1> ImportRecordV1::from_json_str(std::string_view line) {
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
