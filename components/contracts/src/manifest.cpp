/*
 * Reads and writes module references and manifests as JSON. The plain readers return json::Read,
 * from_strict_json goes through parse_contract_json, and read_installed_worker puts a check of the
 * module kind on top of the plain text reader.
 */
#include "wordmere/contracts/manifest.hpp"

#include "wordmere/contracts/strict.hpp"

namespace wordmere::contracts {

json::Read<ModuleRef> ModuleRef::from_json(std::string_view text) {
    return json::from_text<ModuleRef>(text);
}

json::Read<ModuleRef> ModuleRef::from_json_value(const json::Value& value) {
    return json::from_value<ModuleRef>(value);
}

void ModuleRef::to_json(std::string& out) const {
    json::write_text(out, *this);
}

json::Read<ModuleManifestV1> ModuleManifestV1::from_module_json(std::string_view bytes) {
    return json::from_text<ModuleManifestV1>(bytes);
}

json::Read<ModuleManifestV1> ModuleManifestV1::from_json_value(const json::Value& value) {
    return json::from_value<ModuleManifestV1>(value);
}

model::Result<ModuleManifestV1> ModuleManifestV1::from_strict_json(std::string_view bytes) {
    return parse_contract_json<ModuleManifestV1>(bytes);
}

// Uses the plain reader, not the strict one, and wraps a read error as invalid_data. The kind is
// tested only once the read has succeeded, because manifest holds no value before that.
model::Result<ModuleManifestV1> ModuleManifestV1::read_installed_worker(std::string_view bytes) {
    auto manifest = from_module_json(bytes);
    if (!manifest) return std::unexpected(model::AppError::invalid_data(manifest.error()));
    if (manifest->kind != ModuleKind::worker) {
        return model::fail(model::code::worker_kind_invalid, "Для импорта нужен worker");
    }
    return std::move(*manifest);
}

std::string ModuleManifestV1::to_json_bytes() const {
    return json::to_text(*this);
}

json::Value ModuleManifestV1::to_json_value() const {
    return json::to_value(*this);
}

}  // namespace wordmere::contracts
