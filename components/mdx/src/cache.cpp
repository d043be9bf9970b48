/*
 * Keeps a failure that would come out the same on a retry, so that capture can store it once,
 * charged to the memory budget, and replay can hand out copies.
 */
#include "wordmere/mdx/file.hpp"

namespace wordmere::mdx {

std::optional<CachedFailure> CachedFailure::capture(const MdictError& error,
                                                    const std::shared_ptr<MemoryBudget>& budget) {
    if (!error.is_deterministic()) return std::nullopt;
    CachedFailure kept;
    // An InvalidMessage error owns its string, so the length is charged before the copy; a full
    // budget just means that nothing is kept.
    if (error.kind() == MdictErrorKind::InvalidMessage) {
        auto reservation = budget->reserve(error.message().size());
        if (!reservation) return std::nullopt;
        try {
            kept.error_ = error;
        } catch (const std::bad_alloc&) {
            return std::nullopt;
        }
        kept.reservation_ = std::move(*reservation);
        return kept;
    }
    kept.error_ = error;
    return kept;
}

MdictError CachedFailure::replay() const {
    try {
        return error_;
    } catch (const std::bad_alloc&) {
        return MdictError::allocation_failed("replayed deterministic failure",
                                             error_.message().size());
    }
}

}  // namespace wordmere::mdx
