#pragma once

// The identity remap of a re-import: which entry of the previous package each new entry
// continues, so that it keeps that entry's id, and a verdict on every previous entry.

#include <array>
#include <vector>

#include "wordmere/storage/database.hpp"

namespace wordmere::storage {
class PackageReader;
}

namespace wordmere::storage::detail {

// Copies the previous package's identities into the writer's work table previous_identity.
Result<void> copy_previous_identities(DatabaseConnection& conn, PackageReader& previous);

// Pairs previous_identity with the staged entries' keys (wm_staged_keys) on `conn`: each new entry
// that continues a previous one gets that id in `ids` (by source order) and `matched` set; the
// verdicts go into identity_remap.
//
// Both sides are walked once in (key, fingerprint) order. A pair is a candidate when its key
// occurs once on each side, or when its (key, fingerprint) occurs once on each side. A candidate
// is valid when neither side has a parent, or when the two parents form a valid pair themselves;
// parents come before their children in source order, so one forward pass settles validity. This
// gives the same answer as a pairwise match with counts, in time that stays linear however many
// entries share a key.
Result<void> remap_identities(DatabaseConnection& conn, std::vector<std::array<char, 36>>& ids,
                              std::vector<bool>& matched);

}  // namespace wordmere::storage::detail
