/*
 * Presents the sealed staging file to SQLite as five read-only row sources, so that SQL can fill
 * the package tables and feed the remap. A scan calls rewind(), then next() for each row and
 * column() for the values of that row, which are handed over as views into the entry last read.
 * Headwords, zones and links are flattened from their entry, with the entry's source order
 * choosing its final id. The sources of one StagedTables share its state, where a scan leaves the
 * reason for a failure that an SQLite code alone cannot tell.
 */
#include <cstring>

#include "model_io.hpp"
#include "package_staging.hpp"

namespace wordmere::storage::detail {

namespace {

// The values index kNames and kSchemas and are made from 0 to 4 in register_on, so the three lists
// must keep the same order.
enum class Kind { entries, headwords, zones, links, keys };

constexpr const char* kNames[] = {"wm_staged_entries", "wm_staged_headwords", "wm_staged_zones",
                                  "wm_staged_links", "wm_staged_keys"};
// The position of a name in its list is the number column() receives: in the first one, parent_id
// is 4 and data is 8.
constexpr const char* kSchemas[] = {
    "CREATE TABLE x(entry_id,source_id,source_order,parent_source_id,parent_id,identity_key,"
    "fingerprint,display_headword,data)",
    "CREATE TABLE x(entry_id,ordinal,text,normalized,kind)",
    "CREATE TABLE x(entry_id,ordinal,kind,text,source_tag)",
    "CREATE TABLE x(entry_id,link_id,data)",
    "CREATE TABLE x(identity_key,fingerprint,source_order,parent_order)",
};

void text(sqlite3_context* ctx, std::string_view v) {
    // SQLITE_STATIC makes SQLite use the bytes where they are, without a copy, so they must stay
    // unchanged while the row is in use.
    sqlite3_result_text64(ctx, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
}

void text(sqlite3_context* ctx, std::optional<std::string_view> v) {
    if (v) {
        text(ctx, *v);
    } else {
        sqlite3_result_null(ctx);
    }
}

// One scan of the staging file as rows of one kind: an entry, or one of its headwords, zones or
// links (entries without any are passed over).
class Source : public RowSource {
  public:
    // Holds one position only, so it serves one scan at a time.
    Source(StagedTables::State& state, Kind kind) : state_(state), kind_(kind) {}

    int rewind() override {
        order_ = 0;
        item_ = 0;
        started_ = false;
        // Only the offset goes back; the window already read stays in the cursor together with its
        // place in the file.
        cursor_.offset = 0;
        return SQLITE_OK;
    }

    // For headwords, entries with 2, 0 and 1 of them give the rows (entry 0, item 0), (0, 1) and
    // (2, 0), then done. The first call reads entry 0 without advancing; later calls advance the
    // item first.
    int next(bool& done) override {
        const std::uint64_t count = state_.staging.count();
        if (!started_) {
            started_ = true;
            if (count == 0) {
                done = true;
                return SQLITE_OK;
            }
            if (const int e = state_.staging.next(cursor_, row_); e != 0) return fail(e);
        } else {
            ++item_;
        }
        // A loop, since several entries in a row may have no items. Each entry passed over must
        // still be read, as that is what moves the cursor to the next record.
        while (item_ >= items()) {
            if (++order_ >= count) {
                done = true;
                return SQLITE_OK;
            }
            if (const int e = state_.staging.next(cursor_, row_); e != 0) return fail(e);
            item_ = 0;
        }
        done = false;
        return SQLITE_OK;
    }

    int column(sqlite3_context* ctx, int column) override {
        // Handled before the ids are looked at: the remap reads the keys in order to decide those
        // ids.
        if (kind_ == Kind::keys) return key_column(ctx, column);
        // Guards id(), which indexes without a check of its own.
        if (order_ >= state_.ids.size()) return SQLITE_CORRUPT;
        if (column == 0) {
            text(ctx, id(order_));
            return SQLITE_OK;
        }
        switch (kind_) {
            case Kind::entries:
                return entry_column(ctx, column);
            case Kind::headwords: {
                const auto& h = row_.headwords[item_];
                if (column == 1) {
                    // The ordinal is the position within the entry and starts again at 0 for each
                    // entry.
                    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(item_));
                } else if (column == 2) {
                    text(ctx, h.text);
                } else if (column == 3) {
                    text(ctx, h.normalized);
                } else {
                    text(ctx, headword_kind_json(h.kind));
                }
                return SQLITE_OK;
            }
            case Kind::zones: {
                const auto& z = row_.zones[item_];
                if (column == 1) {
                    sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(item_));
                } else if (column == 2) {
                    text(ctx, zone_kind_json(z.kind));
                } else if (column == 3) {
                    text(ctx, z.text);
                } else {
                    text(ctx, z.source_tag);
                }
                return SQLITE_OK;
            }
            case Kind::links: {
                const auto& l = row_.links[item_];
                text(ctx, column == 1 ? l.link_id : l.data);
                return SQLITE_OK;
            }
            case Kind::keys:
                break;
        }
        return SQLITE_OK;
    }

    // Counts entries whatever the kind: three entries with 2, 0 and 4 headwords give 3 here,
    // although the scan yields 6 rows.
    sqlite3_int64 rows() const override {
        return static_cast<sqlite3_int64>(state_.staging.count());
    }

  private:
    std::size_t items() const {
        switch (kind_) {
            case Kind::headwords:
                return row_.headwords.size();
            case Kind::zones:
                return row_.zones.size();
            case Kind::links:
                return row_.links.size();
            case Kind::entries:
            case Kind::keys:
                // One item per entry makes the loop in next() yield every entry exactly once.
                return 1;
        }
        return 0;
    }

    std::string_view id(std::uint64_t order) const {
        return std::string_view(state_.ids[static_cast<std::size_t>(order)].data(), 36);
    }

    int entry_column(sqlite3_context* ctx, int column) {
        switch (column) {
            case 1:
                text(ctx, row_.source_id);
                break;
            case 2:
                sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(order_));
                break;
            case 3:
                text(ctx, row_.parent_source_id);
                break;
            case 4:
                // Three cases: no parent gives NULL, an earlier parent gives its final id, and the
                // rest fail. Entry 5 may name parent 4, but not 5 or -1.
                if (!row_.parent_source_id) {
                    sqlite3_result_null(ctx);
                } else if (row_.parent_order < 0 ||
                           static_cast<std::uint64_t>(row_.parent_order) >= order_) {
                    // Parents come first; anything else cannot be given an id.
                    state_.orphan = true;
                    // Stops the statement; the flag set above lets the writer report an invalid
                    // parent instead of a plain constraint failure.
                    return SQLITE_CONSTRAINT;
                } else {
                    text(ctx, id(static_cast<std::uint64_t>(row_.parent_order)));
                }
                break;
            case 5:
                text(ctx, row_.identity_key);
                break;
            case 6:
                text(ctx, row_.fingerprint);
                break;
            case 7:
                text(ctx, row_.display_headword);
                break;
            default:
                text(ctx, row_.data);
                break;
        }
        return SQLITE_OK;
    }

    int key_column(sqlite3_context* ctx, int column) {
        if (column == 0) {
            text(ctx, row_.identity_key);
        } else if (column == 1) {
            text(ctx, row_.fingerprint);
        } else if (column == 2) {
            sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(order_));
        } else if (row_.parent_order < 0) {
            sqlite3_result_null(ctx);
        } else {
            sqlite3_result_int64(ctx, row_.parent_order);
        }
        return SQLITE_OK;
    }

    // SQLite carries only its own result codes, so the errno is kept in the shared state; the
    // writer looks at it before the database error.
    int fail(int error) {
        state_.error = error;
        return SQLITE_IOERR;
    }

    StagedTables::State& state_;
    Kind kind_;
    EntryStaging::Cursor cursor_;
    // Its views point into what cursor_ has read, so they are replaced with each entry.
    StagedEntry row_;
    std::uint64_t order_ = 0;  // source order of row_
    std::size_t item_ = 0;     // headword, zone or link within row_
    bool started_ = false;
};

}  // namespace

StagedTables::StagedTables(const EntryStaging& staging,
                           const std::vector<std::array<char, 36>>& ids)
    : state_{staging, ids} {}

StagedTables::~StagedTables() = default;

int StagedTables::register_on(sqlite3* db) {
    for (int kind = 0; kind < 5; ++kind) {
        // Held by pointer so that the address given to SQLite stays the same when the vector
        // grows.
        sources_.push_back(std::make_unique<Source>(state_, Kind(kind)));
        const int rc = register_row_source(db, kNames[kind], kSchemas[kind], sources_.back().get());
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

// Leaves the sources and the state alone, so error() and orphan() can still be asked afterwards,
// as the writer does.
void StagedTables::unregister(sqlite3* db) {
    for (const char* name : kNames)
        unregister_row_source(db, name);
}

}  // namespace wordmere::storage::detail
