#pragma once

// The entries of a package as DSL text, handed out page by page in source order. Reading and
// converting an entry cost about the same and both scale with the entries, so they run on several
// threads at once: the pages are grouped in slices of eight, each slice read on a connection of its
// own and converted there, and the slices come back in order. The pages are those of one reading
// from the start (32 entries each, every one starting after the last of the one before), so the
// caller's percents and its first failure are the same as if it read them itself.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "wordmere/exporter/dsl_text.hpp"
#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace wordmere::exporter {

// One page of entries as headword and body lines.
struct DslPage {
    std::string text;
    std::size_t entries = 0;
};

// Writes one entry's headword and body lines to `out`.
model::Result<void> write_dsl_entry(std::string& out, const storage::PackageEntry& entry,
                                    const DslResourceTable& resources);

class DslPages {
  public:
    // Starts the helpers. `package`, `resources` and `cancel` must outlive this object; the
    // caller's thread reads through `package` only inside next().
    DslPages(storage::PackageReader& package, const DslResourceTable& resources,
             const model::CancelToken& cancel);
    DslPages(const DslPages&) = delete;
    DslPages& operator=(const DslPages&) = delete;
    // Stops the helpers and waits for them.
    ~DslPages();

    // The next page, none after the last; or the first failure in source order (a page read, a
    // cancellation tested before each entry, an entry that cannot be written), after which there
    // is nothing more.
    model::Result<std::optional<DslPage>> next();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace wordmere::exporter
