/*
 * Converts the catalog, update plan, operation state, trust and signature types to and from JSON,
 * handing each conversion to a shared helper or codec. The from_strict_json readers go through
 * parse_contract_json and return model::Result, while the other text and value readers return
 * json::Read. The collect functions turn typed row sets into vectors through collect_rows. No
 * state is kept between calls.
 */
#include "wordmere/contracts/catalog.hpp"

#include "wordmere/contracts/strict.hpp"
#include "wordmere/contracts/trust.hpp"
#include "wordmere/model/error_json.hpp"

namespace wordmere::contracts {

namespace {

// Runs the codec named by the caller. The value counts only if finish() succeeds after the codec
// has; either failure returns the reader's error and drops the partly filled value.
template <typename Codec, typename T>
json::Read<T> read_whole(std::string_view text) {
    json::TextReader r(text);
    T out{};
    if (!Codec::read(r, out) || !r.finish()) return std::unexpected(r.error());
    return out;
}

}  // namespace

void CatalogEntry::to_registry_json(std::string& out) const {
    json::write_text(out, *this);
}

json::Read<CatalogEntry> CatalogEntry::from_registry_json(std::string_view text) {
    return json::from_text<CatalogEntry>(text);
}

json::Read<CatalogEntry> CatalogEntry::from_json_value(const json::Value& value) {
    return json::from_value<CatalogEntry>(value);
}

json::Read<ModuleCatalogSnapshot> ModuleCatalogSnapshot::from_json_value(const json::Value& value) {
    return json::from_value<ModuleCatalogSnapshot>(value);
}

model::Result<ModuleCatalogSnapshot> ModuleCatalogSnapshot::from_strict_json(
    std::string_view bytes) {
    return parse_contract_json<ModuleCatalogSnapshot>(bytes);
}

void module_set_to_json(const ModuleSet& set, std::string& out) {
    json::Writer w(out);
    // Names ModuleSetCodec directly, as module_set_from_json does, so a change to that codec must
    // keep both directions in step.
    ModuleSetCodec::write(w, set);
}

json::Read<ModuleSet> module_set_from_json(std::string_view text) {
    return read_whole<ModuleSetCodec, ModuleSet>(text);
}

void UpdatePlan::to_json(std::string& out) const {
    json::write_text(out, *this);
}

json::Read<UpdatePlan> UpdatePlan::from_json(std::string_view text) {
    return json::from_text<UpdatePlan>(text);
}

// Lists the final states by name, so a state added to the enum counts as not final until it is
// added here.
bool is_final_state(ModuleOperationState state) {
    return state == ModuleOperationState::ready || state == ModuleOperationState::failed ||
           state == ModuleOperationState::cancelled || state == ModuleOperationState::rolled_back;
}

void module_operation_state_to_json(ModuleOperationState state, std::string& out) {
    json::write_text(out, state);
}

json::Read<ModuleOperationState> module_operation_state_from_json(std::string_view text) {
    return json::from_text<ModuleOperationState>(text);
}

void app_error_to_registry_json(const model::AppError& error, std::string& out) {
    json::write_text(out, error);
}

// Reads through the model library's parser while app_error_to_registry_json writes through
// json::write_text, so the two must go on agreeing about the format.
json::Read<model::AppError> app_error_from_registry_json(std::string_view text) {
    return model::app_error_from_json(text);
}

model::Result<std::vector<PendingOperation>> collect_pending_operation_rows(
    MappedRows<PendingOperation> rows) {
    return collect_rows(std::move(rows));
}

model::Result<std::vector<CatalogEntry>> collect_module_version_rows(
    MappedRows<CatalogEntry> rows) {
    return collect_rows(std::move(rows));
}

model::Result<std::vector<StoredTrustDocument>> collect_trust_document_rows(
    MappedRows<StoredTrustDocument> rows) {
    return collect_rows(std::move(rows));
}

model::Result<TrustDocument> TrustDocument::from_strict_json(std::string_view bytes) {
    return parse_contract_json<TrustDocument>(bytes);
}

json::Read<TrustDocument> TrustDocument::from_registry_json(std::string_view text) {
    return json::from_text<TrustDocument>(text);
}

model::Result<DetachedSignature> DetachedSignature::from_strict_json(std::string_view bytes) {
    return parse_contract_json<DetachedSignature>(bytes);
}

}  // namespace wordmere::contracts
