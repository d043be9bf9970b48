/*
 * Decides whether a worker's hello comes from the pinned module and answers this very start. The
 * body is first read as an identity, then compared with the pinned reference, the nonce and the
 * manifest hash, and last searched for the contract member the caller names.
 */
#include "wordmere/contracts/wire/results.hpp"
#include "wordmere/contracts/wire/worker_rules.hpp"

namespace wordmere::contracts::wire {

namespace {
model::AppError handshake_mismatch() {
    return model::AppError::make(model::code::worker_handshake_invalid,
                                 "Worker не соответствует закреплённому модулю");
}

}  // namespace

model::Result<void> check_worker_hello(std::string_view type, const nlohmann::json& body,
                                       const ModuleRef& pinned, std::string_view nonce,
                                       std::string_view manifest_sha256,
                                       std::string_view contract_member) {
    if (type != "hello")
        return model::fail(model::code::worker_handshake_invalid, "Ожидался hello");
    auto identity = Identity::from_worker_value(body);
    // A body that cannot be read as an identity gives invalid_data, while a readable one with
    // other values gives the handshake error.
    if (!identity) return std::unexpected(model::AppError::invalid_data());
    if (identity->module_id != pinned.id || identity->version != pinned.version.to_string() ||
        identity->target != pinned.target || identity->nonce != nonce ||
        identity->manifest_sha256 != manifest_sha256) {
        return std::unexpected(handshake_mismatch());
    }
    // A JSON number written as the integer 1: not "1", not 1.0, and an array has no members.
    if (!body.is_object()) return std::unexpected(handshake_mismatch());
    const auto member = body.find(std::string(contract_member));
    // nlohmann parses a non-negative integer as unsigned. A body built in code from a signed 1
    // would be refused here, so tests should parse text or use an unsigned value.
    if (member == body.end() || !member->is_number_unsigned() ||
        member->get<std::uint64_t>() != 1) {
        return std::unexpected(handshake_mismatch());
    }
    return {};
}

}  // namespace wordmere::contracts::wire
