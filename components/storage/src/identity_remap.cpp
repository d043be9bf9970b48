/*
 * Carries entry ids over from a previous package to a new one. copy_previous_identities first
 * brings the previous package's identity rows into this connection's previous_identity;
 * remap_identities then merges them with wm_staged_keys in key order and proposes old ids for new
 * entries. A last pass keeps a proposal only if its parent was carried over too, or if the entry
 * had no parent and still has none. Both functions feed a single INSERT from C++ objects through a
 * RowSource, registered for just that statement.
 */
#include "identity_remap.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common.hpp"
#include "row_source.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace wordmere::storage::detail {

namespace {

// On the previous package's connection; the rows reach previous_identity through
// wm_previous_rows.
constexpr std::string_view kPreviousRows =
    "SELECT entry_id,identity_key,fingerprint,parent_id FROM entries";
// SELECT * matches by position, so kPreviousRows, kPreviousRowsTable and previous_identity must
// keep their columns in one order.
constexpr std::string_view kCopyPrevious =
    "INSERT INTO previous_identity SELECT * FROM wm_previous_rows;";

// The remap walks both sides once in (identity key, fingerprint) order.
constexpr std::string_view kOldKeys =
    "SELECT entry_id,identity_key,fingerprint,parent_id FROM previous_identity ORDER BY "
    "identity_key,fingerprint";
// Both sides must come sorted bytewise, as std::string compares, or the merge would miss equal
// keys.
constexpr std::string_view kNewKeys =
    "SELECT identity_key,fingerprint,source_order,parent_order FROM wm_staged_keys ORDER BY "
    "identity_key,fingerprint";
// The remap's verdicts, one per previous entry, sorted by its id.
constexpr std::string_view kRemapStore =
    "INSERT INTO identity_remap(old_entry_id,new_entry_id,status) SELECT * FROM wm_remap_rows;";

constexpr const char* kPreviousRowsTable =
    "CREATE TABLE x(entry_id,identity_key,fingerprint,parent_id)";
constexpr const char* kRemapRowsTable = "CREATE TABLE x(old_entry_id,new_entry_id,status)";

// The rows of the previous package's identity query, stepped as they are read.
class PreviousRows : public RowSource {
  public:
    explicit PreviousRows(Statement& select) : select_(select) {}

    int rewind() override {
        select_.reset();
        return SQLITE_OK;
    }
    int next(bool& done) override {
        auto row = select_.step();
        if (!row) return keep(std::move(row.error()));
        done = !*row;
        if (done) return SQLITE_OK;
        // Texts, and the parent's id text or NULL: a package of any other shape is refused.
        for (int column = 0; column < 4; ++column) {
            const int type = sqlite3_column_type(select_.raw(), column);
            if (type != SQLITE_TEXT && (column < 3 || type != SQLITE_NULL)) {
                auto f = DatabaseFailure::of(DatabaseFailureKind::invalid_column_type);
                f.column = column;
                f.storage_class = type;
                return keep(std::move(f));
            }
        }
        return SQLITE_OK;
    }
    int column(sqlite3_context* ctx, int column) override {
        sqlite3_result_value(ctx, sqlite3_column_value(select_.raw(), column));
        return SQLITE_OK;
    }
    sqlite3_int64 rows() const override { return 1000000; }

    const std::optional<DatabaseFailure>& failure() const { return failure_; }

  private:
    // SQLite carries only an integer code out of the INSERT, so the full failure is kept for
    // copy_previous_identities to return. The code is never SQLITE_OK, which would pass the
    // failure off as a row.
    int keep(DatabaseFailure f) {
        const int code = f.kind == DatabaseFailureKind::sqlite ? f.primary_code() : SQLITE_MISMATCH;
        failure_ = std::move(f);
        return code == SQLITE_OK ? SQLITE_ERROR : code;
    }
    Statement& select_;
    std::optional<DatabaseFailure> failure_;
};

// One side of the remap's merge: rows sorted by (identity key, fingerprint), taken a key group at
// a time.
struct KeyRow {
    std::string key;
    std::string fingerprint;
    std::string old_id;                 // old side
    std::optional<std::string> parent;  // old side: the parent's old id
    std::int64_t order = 0;             // new side: source order
    std::int64_t parent_order = -1;     // new side: the parent's source order, -1 for none
};

// Reads one row ahead: current() is the first row not yet taken into a group. advance() must run
// once before the first use and not again after done(), as a finished SQLite statement starts over
// when stepped.
class KeyCursor {
  public:
    KeyCursor(Statement& stmt, bool old_side) : stmt_(stmt), old_side_(old_side) {}

    DbResult<void> advance() {
        auto s = stmt_.step();
        if (!s) return db_fail(std::move(s.error()));
        if (!*s) {
            done_ = true;
            return {};
        }
        const Row row = stmt_.row();
        KeyRow r;
        if (old_side_) {
            auto id = sqlite_row_get_string(row, 0);
            if (!id) return db_fail(std::move(id.error()));
            r.old_id = std::move(*id);
            auto parent = sqlite_row_get_text(row, 3);
            if (!parent) return db_fail(std::move(parent.error()));
            r.parent = std::move(*parent);
        }
        auto key = sqlite_row_get_string(row, old_side_ ? 1 : 0);
        if (!key) return db_fail(std::move(key.error()));
        auto fingerprint = sqlite_row_get_string(row, old_side_ ? 2 : 1);
        if (!fingerprint) return db_fail(std::move(fingerprint.error()));
        r.key = std::move(*key);
        r.fingerprint = std::move(*fingerprint);
        if (!old_side_) {
            auto order = sqlite_row_get_int(row, 2);
            if (!order) return db_fail(std::move(order.error()));
            r.order = *order;
            // NULL leaves parent_order at -1, the mark for an entry without a parent.
            if (sqlite3_column_type(row.raw(), 3) != SQLITE_NULL) {
                auto parent = sqlite_row_get_int(row, 3);
                if (!parent) return db_fail(std::move(parent.error()));
                r.parent_order = *parent;
            }
        }
        current_ = std::move(r);
        return {};
    }
    bool done() const { return done_; }
    const KeyRow& current() const { return current_; }

    // Copies every row with this key into the first `size` rows of `group`, whose strings keep
    // their buffers from one group to the next.
    DbResult<void> take_group(std::string_view key, std::vector<KeyRow>& group, std::size_t& size) {
        // `key` must not be a view of current_.key, since advance() replaces current_ while the
        // loop still compares with it. `size`, not group.size(), counts the valid rows: after a
        // group of 3, a group of 1 leaves two stale rows behind it.
        size = 0;
        while (!done_ && current_.key == key) {
            if (size == group.size()) group.emplace_back();
            KeyRow& into = group[size++];
            into.key.assign(current_.key);
            into.fingerprint.assign(current_.fingerprint);
            into.old_id.assign(current_.old_id);
            into.parent = current_.parent;
            into.order = current_.order;
            into.parent_order = current_.parent_order;
            if (auto r = advance(); !r) return r;
        }
        return {};
    }

  private:
    Statement& stmt_;
    bool old_side_;
    bool done_ = false;
    KeyRow current_;
};

// The remap's verdict on one previous entry.
struct RemapRow {
    std::array<char, 36> id{};
    std::uint32_t odd = UINT32_MAX;  // index into the ids of another length, if it is one
    std::uint8_t status = 0;         // one of kStatus
};

// Indexed by RemapRow::status, so the order is tied to the 0, 1 and 2 that remap_identities
// stores.
constexpr std::string_view kStatus[] = {"matched", "ambiguous", "missing"};

// The verdicts, sorted by old id, as rows of identity_remap.
class RemapRows : public RowSource {
  public:
    RemapRows(std::vector<RemapRow>& rows, std::vector<std::string>& odd)
        : rows_(rows), odd_(odd) {}

    void sort() {
        std::sort(rows_.begin(), rows_.end(),
                  [&](const RemapRow& a, const RemapRow& b) { return id(a) < id(b); });
    }
    int rewind() override {
        at_ = 0;
        started_ = false;
        return SQLITE_OK;
    }
    // The first call after rewind() stays at row 0 and later ones move on: with two rows at_ goes
    // 0, 1, 2, and 2 reports done. Without rows the first call is done at once.
    int next(bool& done) override {
        if (started_) ++at_;
        started_ = true;
        done = at_ >= rows_.size();
        return SQLITE_OK;
    }
    int column(sqlite3_context* ctx, int column) override {
        const RemapRow& row = rows_[at_];
        // A match keeps the old id, so its new id is the same text as column 0; the other verdicts
        // have NULL there.
        if (column == 1 && row.status != 0) {
            sqlite3_result_null(ctx);
            return SQLITE_OK;
        }
        const std::string_view text = column == 2 ? kStatus[row.status] : id(row);
        // SQLITE_STATIC makes SQLite use the bytes in place, so the rows and the odd ids must not
        // change or go until the INSERT has finished.
        sqlite3_result_text64(ctx, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
        return SQLITE_OK;
    }
    sqlite3_int64 rows() const override { return static_cast<sqlite3_int64>(rows_.size()); }

  private:
    std::string_view id(const RemapRow& row) const {
        if (row.odd != UINT32_MAX) return odd_[row.odd];
        return std::string_view(row.id.data(), row.id.size());
    }
    std::vector<RemapRow>& rows_;
    std::vector<std::string>& odd_;
    std::size_t at_ = 0;
    bool started_ = false;
};

}  // namespace

Result<void> copy_previous_identities(DatabaseConnection& conn, PackageReader& previous) {
    auto select = previous.connection().prepare(kPreviousRows);
    if (!select) return fail_db(std::move(select.error()));
    // Copied by one statement on this connection that steps the previous reader's own.
    PreviousRows rows(*select);
    if (const int rc =
            register_row_source(conn.handle(), "wm_previous_rows", kPreviousRowsTable, &rows);
        rc != SQLITE_OK) {
        return fail_db(DatabaseFailure::from_sqlite(rc, conn.handle()));
    }
    auto copied = conn.execute_batch(kCopyPrevious);
    // Done after a failure as well, since the registration points at `rows`, which ends with this
    // function.
    unregister_row_source(conn.handle(), "wm_previous_rows");
    if (!copied) {
        // The source's own failure comes first, as it holds the cause and SQLite's only the code
        // passed through the INSERT.
        if (rows.failure()) return fail_db(std::move(*rows.failure()));
        return fail_db(std::move(copied.error()));
    }
    return {};
}

// `ids` and `matched` are indexed by source order and must be of equal size. `matched` is written
// only for entries with a candidate, so it has to come in as false. A slot that ends as false may
// still hold an old id from a refused pairing, so only slots marked true have an id to keep.
Result<void> remap_identities(DatabaseConnection& conn, std::vector<std::array<char, 36>>& ids,
                              std::vector<bool>& matched) {
    const std::size_t n = ids.size();
    std::vector<std::int64_t> parent_of(n, -1);
    // A candidate's old parent: none, an id of our form, or one of another form (never valid).
    enum : std::uint8_t { kNoCandidate, kTopLevel, kParent, kOddParent };
    std::vector<std::uint8_t> candidate(n, kNoCandidate);
    std::vector<std::array<char, 36>> candidate_parent(n);
    std::vector<RemapRow> verdicts;
    std::vector<std::string> odd_ids;
    auto verdict = [&](std::string_view id, std::uint8_t status) {
        RemapRow row;
        row.status = status;
        // An id of 36 bytes is held in the row itself; another goes to odd_ids and the row keeps
        // its index, so the first such id gets odd = 0.
        if (id.size() == row.id.size()) {
            std::copy(id.begin(), id.end(), row.id.begin());
        } else {
            row.odd = static_cast<std::uint32_t>(odd_ids.size());
            odd_ids.emplace_back(id);
        }
        verdicts.push_back(row);
    };

    auto olds = conn.prepare(kOldKeys);
    if (!olds) return fail_db(std::move(olds.error()));
    auto news = conn.prepare(kNewKeys);
    if (!news) return fail_db(std::move(news.error()));
    KeyCursor old_side(*olds, true);
    KeyCursor new_side(*news, false);
    if (auto r = old_side.advance(); !r) return fail_db(std::move(r.error()));
    if (auto r = new_side.advance(); !r) return fail_db(std::move(r.error()));

    std::vector<KeyRow> old_group;
    std::vector<KeyRow> new_group;
    std::size_t olds_in = 0;
    std::size_t news_in = 0;
    std::vector<bool> paired;
    std::string key;
    // Each round takes the smaller of the two current keys from both sides. With old keys a, c and
    // new keys b, c the rounds are a (old only, so "missing"), b (new only, no verdict) and c,
    // where pairing is tried.
    while (!old_side.done() || !new_side.done()) {
        if (old_side.done()) {
            key.assign(new_side.current().key);
        } else if (new_side.done()) {
            key.assign(old_side.current().key);
        } else {
            key.assign(std::min(old_side.current().key, new_side.current().key));
        }
        if (auto r = old_side.take_group(key, old_group, olds_in); !r) {
            return fail_db(std::move(r.error()));
        }
        if (auto r = new_side.take_group(key, new_group, news_in); !r) {
            return fail_db(std::move(r.error()));
        }
        for (std::size_t j = 0; j < news_in; ++j) {
            const auto& nr = new_group[j];
            // The order indexes the per-entry vectors, here and in pair(), so it is checked first;
            // a negative one would become a huge index in the cast.
            if (nr.order < 0 || std::size_t(nr.order) >= n) {
                return fail_db(
                    DatabaseFailure::of(DatabaseFailureKind::integral_value_out_of_range));
            }
            parent_of[std::size_t(nr.order)] = nr.parent_order;
        }
        paired.assign(olds_in, false);
        // Only a proposal: the old id goes into its slot now, and the pass over all entries below
        // decides on it. An old id of another length stays unpaired and ends as "ambiguous", since
        // its key does exist on the new side.
        auto pair = [&](std::size_t o, const KeyRow& nr) {
            const KeyRow& old = old_group[o];
            // Ids of another form than ours cannot be carried over.
            if (old.old_id.size() != 36) return;
            const auto slot = std::size_t(nr.order);
            std::copy(old.old_id.begin(), old.old_id.end(), ids[slot].begin());
            if (!old.parent) {
                candidate[slot] = kTopLevel;
            } else if (old.parent->size() == 36) {
                candidate[slot] = kParent;
                std::copy(old.parent->begin(), old.parent->end(), candidate_parent[slot].begin());
            } else {
                candidate[slot] = kOddParent;
            }
            paired[o] = true;
        };
        // A key held once on each side is enough: the two are paired even if their fingerprints
        // differ.
        if (olds_in == 1 && news_in == 1) {
            pair(0, new_group[0]);
        } else {
            // Fingerprint runs on both sides, in the same order.
            std::size_t i = 0, j = 0;
            // Old fingerprints p, p, q against new p, q: the p runs are 2 and 1 long, so neither
            // old row is paired and both end as "ambiguous". Then i = 2 and j = 1 meet at q, one
            // on each side, and are paired.
            while (i < olds_in && j < news_in) {
                const int c = old_group[i].fingerprint.compare(new_group[j].fingerprint);
                std::size_t i_end = i + 1, j_end = j + 1;
                // Only the side with the smaller fingerprint moves on, or both when equal, so a
                // run without a counterpart is skipped whole.
                if (c <= 0) {
                    while (i_end < olds_in &&
                           old_group[i_end].fingerprint == old_group[i].fingerprint) {
                        ++i_end;
                    }
                }
                if (c >= 0) {
                    while (j_end < news_in &&
                           new_group[j_end].fingerprint == new_group[j].fingerprint) {
                        ++j_end;
                    }
                }
                if (c == 0 && i_end - i == 1 && j_end - j == 1) pair(i, new_group[j]);
                if (c <= 0) i = i_end;
                if (c >= 0) j = j_end;
            }
        }
        const std::uint8_t unpaired = news_in == 0 ? 2 : 1;  // "missing" : "ambiguous"
        for (std::size_t o = 0; o < olds_in; ++o) {
            if (!paired[o]) verdict(old_group[o].old_id, unpaired);
        }
    }
    olds->finalize();
    news->finalize();

    // Ascending order matters: a parent has to stand before its child, so matched[parent] is final
    // when the child is judged. A refusal thus passes down: if entry 0 is refused, its child 1 is
    // too, and then 1's child 2.
    for (std::size_t i = 0; i < n; ++i) {
        if (candidate[i] == kNoCandidate) continue;
        const std::int64_t parent = parent_of[i];
        bool valid = false;
        if (candidate[i] == kTopLevel) {
            valid = parent < 0;
        } else if (candidate[i] == kParent) {
            // The new parent must itself have kept the very id the old entry's parent had, so an
            // entry moved under another parent is refused. kOddParent reaches neither branch and
            // stays invalid.
            valid = parent >= 0 && std::size_t(parent) < i && matched[std::size_t(parent)] &&
                    ids[std::size_t(parent)] == candidate_parent[i];
        }
        verdict(std::string_view(ids[i].data(), 36), valid ? 0 : 1);
        matched[i] = valid;
    }
    parent_of = {};
    candidate = {};
    candidate_parent = {};

    RemapRows rows(verdicts, odd_ids);
    rows.sort();
    if (const int rc = register_row_source(conn.handle(), "wm_remap_rows", kRemapRowsTable, &rows);
        rc != SQLITE_OK) {
        return fail_db(DatabaseFailure::from_sqlite(rc, conn.handle()));
    }
    auto stored = conn.execute_batch(kRemapStore);
    // Comes before the return on both outcomes, as the registered source refers to this function's
    // local vectors.
    unregister_row_source(conn.handle(), "wm_remap_rows");
    return mapped(std::move(stored));
}

}  // namespace wordmere::storage::detail
