#include "dsl_pages.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "wordmere/base/thread.hpp"
#include "wordmere/exporter/dsl_article.hpp"
#include "wordmere/model/codes/exporter.hpp"

namespace wordmere::exporter {

using model::AppError;
using model::Result;

namespace {

constexpr std::size_t kPageSize = 32;
constexpr std::size_t kSlicePages = 8;
// Helpers beside the caller's thread, which converts too when its next slice is not yet taken.
constexpr unsigned kHelpers = 4;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// The pages after `after` (from the start when none) up to and including the entry at `last`
// (to the end when none).
struct Slice {
    std::optional<std::int64_t> after;
    std::optional<std::int64_t> last;
};

// A slice's pages, and the failure that ended it early.
struct SliceResult {
    std::vector<DslPage> pages;
    std::optional<AppError> failure;
};

// The slices of whole pages: the source order of every 256th entry closes one. A failed scan
// leaves one slice, the whole reading, which then shows the failure where it belongs.
std::vector<Slice> make_slices(storage::PackageReader& package) {
    std::vector<Slice> slices;
    auto stmt =
        package.connection().prepare("SELECT source_order FROM entries ORDER BY source_order");
    if (stmt) {
        std::optional<std::int64_t> after;
        std::size_t seen = 0;
        auto rows = stmt->for_each_row([&](const storage::Row& row) -> storage::DbResult<void> {
            if (++seen % (kPageSize * kSlicePages) != 0) return {};
            auto order = storage::sqlite_row_get_int(row, 0);
            if (!order) return storage::db_fail(std::move(order.error()));
            slices.push_back(Slice{after, *order});
            after = *order;
            return {};
        });
        if (rows) {
            slices.push_back(Slice{after, std::nullopt});
            return slices;
        }
    }
    return {Slice{std::nullopt, std::nullopt}};
}

SliceResult convert_slice(storage::PackageReader& reader, const Slice& slice,
                          const DslResourceTable& resources, const model::CancelToken& cancel) {
    SliceResult out;
    std::optional<std::int64_t> after = slice.after;
    for (;;) {
        auto page = reader.entries_page(after, kPageSize);
        if (!page) {
            out.failure = std::move(page.error());
            return out;
        }
        if (page->empty()) return out;
        DslPage converted;
        bool past = false;  // the rest belongs to the next slice
        for (const auto& entry : *page) {
            if (slice.last && entry.source_order > *slice.last) {
                past = true;
                break;
            }
            if (auto checked = cancel.check(); !checked) {
                out.failure = std::move(checked.error());
                return out;
            }
            if (auto w = write_dsl_entry(converted.text, entry, resources); !w) {
                out.failure = std::move(w.error());
                return out;
            }
            ++converted.entries;
        }
        after = page->back().source_order;
        if (converted.entries != 0) out.pages.push_back(std::move(converted));
        if (past || (slice.last && *after >= *slice.last)) return out;
    }
}

}  // namespace

Result<void> write_dsl_entry(std::string& out, const storage::PackageEntry& entry,
                             const DslResourceTable& resources) {
    std::vector<std::string> written;
    for (const auto& headword : entry.entry.headwords) {
        std::string text = collapse_unicode_space(headword.text);
        if (text.empty() || std::find(written.begin(), written.end(), text) != written.end()) {
            continue;
        }
        append_dsl_text(out, text);
        out.push_back('\n');
        written.push_back(std::move(text));
    }
    if (written.empty()) {
        return model::fail(model::code::invalid_headword, "У статьи нет заголовка для DSL");
    }
    auto body = convert_article_html(entry.entry.html, resources);
    if (!body) return std::unexpected(std::move(body.error()));
    append_dsl_body_lines(out, *body);
    return {};
}

struct DslPages::State {
    storage::PackageReader* package = nullptr;
    const DslResourceTable* resources = nullptr;
    const model::CancelToken* cancel = nullptr;
    std::vector<Slice> slices;

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next_slice = 0;  // the next one to be taken, by a helper or the caller
    std::size_t handed = 0;      // the slices the caller has taken in full
    std::size_t failed = kNone;  // the first slice that failed: none after it is needed
    bool closing = false;
    // Slice i waits in slot i % size until the caller takes it: at most that many ahead.
    std::vector<std::optional<SliceResult>> ring;
    std::vector<base::Thread<void>> helpers;

    // The caller's place.
    SliceResult current;
    std::size_t page = 0;
    bool have_current = false;
    bool finished = false;  // a failure was handed out

    void help(storage::PackageReader& reader) {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] {
                    return closing || next_slice >= slices.size() || next_slice > failed ||
                           next_slice < handed + ring.size();
                });
                if (closing || next_slice >= slices.size() || next_slice > failed) return;
                i = next_slice++;
            }
            SliceResult result = convert_slice(reader, slices[i], *resources, *cancel);
            std::lock_guard lock(mutex);
            if (result.failure) failed = std::min(failed, i);
            ring[i % ring.size()] = std::move(result);
            changed.notify_all();
        }
    }

    // Slice `i` for the caller: converted here when no helper has taken it yet.
    SliceResult take(std::size_t i) {
        std::unique_lock lock(mutex);
        if (next_slice == i) {
            ++next_slice;
            lock.unlock();
            SliceResult result = convert_slice(*package, slices[i], *resources, *cancel);
            lock.lock();
            if (result.failure) failed = std::min(failed, i);
            handed = i + 1;
            changed.notify_all();
            return result;
        }
        auto& slot = ring[i % ring.size()];
        changed.wait(lock, [&] { return slot.has_value(); });
        SliceResult result = std::move(*slot);
        slot.reset();
        handed = i + 1;
        changed.notify_all();
        return result;
    }
};

DslPages::DslPages(storage::PackageReader& package, const DslResourceTable& resources,
                   const model::CancelToken& cancel)
    : state_(std::make_unique<State>()) {
    State* s = state_.get();
    s->package = &package;
    s->resources = &resources;
    s->cancel = &cancel;
    s->slices = make_slices(package);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t wanted = std::min<std::size_t>({kHelpers, cores - 1, s->slices.size() - 1});
    s->ring.resize(std::max<std::size_t>(1, 2 * wanted));
    for (std::size_t i = 0; i < wanted; ++i) {
        // Each reads through a reader of its own on the same package.
        auto reader = storage::PackageReader::open(package.root());
        if (!reader || reader->manifest().content_sha256 != package.manifest().content_sha256) {
            break;  // fewer hands: the caller converts what nobody took
        }
        // What it throws ends the process: a slice it left unconverted would never come.
        auto helper = base::spawn("wordmere-dslcv",
                                  [s, r = std::move(*reader)]() mutable noexcept { s->help(r); });
        if (!helper) break;
        s->helpers.push_back(std::move(*helper));
    }
}

DslPages::~DslPages() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closing = true;
    }
    state_->changed.notify_all();
    state_->helpers.clear();  // joins them
}

Result<std::optional<DslPage>> DslPages::next() {
    State& s = *state_;
    for (;;) {
        if (s.have_current) {
            if (s.page < s.current.pages.size()) {
                // Converted ahead, a page is still written only if no cancellation came before
                // its first entry.
                if (auto checked = s.cancel->check(); !checked) {
                    s.current.failure = std::move(checked.error());
                    s.page = s.current.pages.size();
                    continue;
                }
                return std::move(s.current.pages[s.page++]);
            }
            if (s.current.failure) {
                // The first failure in order ends the reading.
                AppError failure = std::move(*s.current.failure);
                s.current = {};
                s.have_current = false;
                s.finished = true;
                return std::unexpected(std::move(failure));
            }
            s.have_current = false;
        }
        if (s.finished) return std::nullopt;
        if (s.handed >= s.slices.size()) return std::nullopt;
        s.current = s.take(s.handed);
        s.page = 0;
        s.have_current = true;
    }
}

}  // namespace wordmere::exporter
