/*
 * Keeps imported entries in a temporary file without a name and reads them back one after another.
 * Entries pushed to the queue are collected in batches, turned into JSON and normalized by a
 * second thread, and appended as length-prefixed records through a memory buffer. Writing must be
 * over before reading starts: drain the queue, seal the staging, then walk the records with a
 * cursor. A separate hash index in memory maps source ids to the order in which they were added
 * and to their identity keys.
 */
#include "package_staging.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "file_util.hpp"
#include "model_io.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/base/thread.hpp"

namespace wordmere::storage::detail {

namespace fs = std::filesystem;

namespace {

// One MiB. It is the fill level at which append flushes, and also the least that a cursor reads at
// once unless the file ends sooner.
constexpr std::size_t kBufferBytes = std::size_t(1) << 20;
// A record begins with its length, then the identity key and the length of the source id.
constexpr std::size_t kHeadBytes = 8 + 64 + 4;

void put_u8(std::string& out, std::uint8_t v) {
    out.push_back(static_cast<char>(v));
}

// Copies the bytes in the machine's own order. That is enough because the file has no name and is
// read back through the same descriptor.
template <typename T>
void put_int(std::string& out, T v) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &v, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Four bytes of length, then the text: "abc" takes 7 bytes and an empty text 4.
void put_text(std::string& out, std::string_view text) {
    put_int(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

void put_optional(std::string& out, const std::optional<std::string>& text) {
    // The leading byte keeps an absent text apart from an empty one: absent is a single 0, empty
    // is a 1 followed by a zero length.
    put_u8(out, text ? 1 : 0);
    if (text) put_text(out, *text);
}

// Reads what put_* wrote; any overrun marks the record as broken.
class Parser {
  public:
    explicit Parser(std::string_view bytes) : rest_(bytes) {}
    bool ok() const { return ok_; }
    bool done() const { return ok_ && rest_.empty(); }

    template <typename T>
    T get_int() {
        T v{};
        // take has already moved `rest_` past the value, so the value lies just before its new
        // start. After an overrun a zero comes back, and the caller learns of it through ok or
        // done.
        if (!take(sizeof(T))) return v;
        std::memcpy(&v, rest_.data() - sizeof(T), sizeof(T));
        return v;
    }
    std::uint8_t get_u8() { return get_int<std::uint8_t>(); }
    std::string_view get_text() {
        const auto size = get_int<std::uint32_t>();
        return get_bytes(size);
    }
    // The view points into the parsed bytes and lasts only as long as they do.
    std::string_view get_bytes(std::size_t size) {
        if (!take(size)) return {};
        return std::string_view(rest_.data() - size, size);
    }
    std::optional<std::string_view> get_optional() {
        if (get_u8() == 0) return std::nullopt;
        return get_text();
    }
    // A count of items that each take at least `min_bytes`, checked against what is left.
    std::uint32_t get_count(std::size_t min_bytes) {
        const auto n = get_int<std::uint32_t>();
        // Keeps a broken count from causing a huge resize. A count of 1000 with 9 bytes each needs
        // 9000 bytes; if 500 are left, the record is marked broken and 0 is returned.
        if (ok_ && std::size_t(n) * min_bytes > rest_.size()) ok_ = false;
        return ok_ ? n : 0;
    }

  private:
    bool take(std::size_t size) {
        // Once a read has failed, later ones fail too, even those that would fit. Callers can thus
        // read many fields and check once at the end.
        if (!ok_ || size > rest_.size()) {
            ok_ = false;
            return false;
        }
        rest_.remove_prefix(size);
        return true;
    }
    std::string_view rest_;
    bool ok_ = true;
};

template <typename Enum>
bool to_enum(std::uint8_t value, Enum last, Enum& out) {
    // `last` has to be the enumerator with the highest value, and the values must run from 0
    // without gaps. A new enumerator added after it would be refused here on reading.
    if (value > static_cast<std::uint8_t>(last)) return false;
    out = static_cast<Enum>(value);
    return true;
}

}  // namespace

std::expected<EntryStaging, int> EntryStaging::create(const fs::path& folder) {
    EntryStaging s;
    s.fd_ = base::UniqueFd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!s.fd_) {
        // File systems without unnamed files: a fresh name, removed again at once.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return std::unexpected(errno);
        // No random name to be had is a failure to write, as the caller reports it.
        auto name = base::new_uuid_v4();
        if (!name) return std::unexpected(EIO);
        const fs::path path = folder / (*name + ".stage");
        s.fd_ = base::UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!s.fd_) return std::unexpected(errno);
        // The open descriptor keeps the file alive after its name is gone. The system frees the
        // space when the descriptor is closed, even if the process dies, so nothing has to be
        // cleaned up.
        if (::unlink(path.c_str()) != 0) return std::unexpected(errno);
    }
    s.buffer_.reserve(kBufferBytes);
    return s;
}

int EntryStaging::flush() {
    if (buffer_.empty()) return 0;
    if (const int e = write_all(fd_.get(), buffer_.data(), buffer_.size()); e != 0) return e;
    // Counted after a successful write only. append derives record offsets from `written_`, so it
    // must match what the file holds.
    written_ += buffer_.size();
    buffer_.clear();
    return 0;
}

// ---- the source ids in memory

SourceIndex::SourceIndex() : slots_(1024, {0, 0}) {}

void SourceIndex::add(std::string_view source_id, std::uint64_t hash,
                      std::string_view identity_key) {
    // Adds without looking for an equal id. `texts_` holds the ids end to end and `ends_` the end
    // of each. A slot holds the hash and the order plus one, so 0 in the second field means empty
    // and order 0 stays usable.
    const std::uint64_t order = ends_.size();
    texts_.append(source_id);
    ends_.push_back(texts_.size());
    auto& key = keys_.emplace_back();
    std::memcpy(key.data(), identity_key.data(), std::min(identity_key.size(), key.size()));

    // The table is kept at most half full. With 1024 slots, the 513th id gives 1026 > 1024 and
    // doubles the table to 2048. Doubling from 1024 keeps the size a power of two, which the mask
    // needs.
    if ((order + 1) * 2 > slots_.size()) {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> old(slots_.size() * 2, {0, 0});
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const auto& slot : old) {
            if (slot.second == 0) continue;
            // The stored hash is enough to place the slot anew; the text is not hashed again.
            std::size_t i = slot.first & mask;
            while (slots_[i].second != 0)
                i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].second != 0)
        i = (i + 1) & mask;
    slots_[i] = {hash, order + 1};
}

std::uint64_t SourceIndex::hash_of(std::string_view source_id) {
    return std::hash<std::string_view>{}(source_id);
}

std::uint64_t SourceIndex::prepare_lookup(std::string_view source_id) const {
    // The hash can be computed some time before find, so that the slot has time to reach the
    // cache. If the table grows in between, the hash remains valid and just the prefetch is
    // wasted.
    const std::uint64_t hash = hash_of(source_id);
    __builtin_prefetch(slots_.data() + (hash & (slots_.size() - 1)));
    return hash;
}

std::optional<SourceIndex::Found> SourceIndex::find(std::string_view source_id,
                                                    std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    // The search ends at the first empty slot, and the table is never full, so there is one.
    for (std::size_t i = hash & mask; slots_[i].second != 0; i = (i + 1) & mask) {
        if (slots_[i].first != hash) continue;
        // Equal hashes are confirmed on the text itself.
        const std::uint64_t order = slots_[i].second - 1;
        // With the ids "ab" and "cde", `ends_` is 2 and 5, so order 1 covers the bytes from 2 up
        // to 5.
        const std::uint64_t begin = order == 0 ? 0 : ends_[order - 1];
        if (std::string_view(texts_).substr(begin, ends_[order] - begin) != source_id) continue;
        return Found{order, keys_[order]};
    }
    return std::nullopt;
}

// ---- the staging file

int EntryStaging::append(const model::ImportedEntry& entry, std::string_view identity_key,
                         std::int64_t parent_order, std::string_view data,
                         const std::vector<std::string>& normalized) {
    // The key is written without a length and next reads exactly 64 bytes back, so another size
    // would shift the fields behind it. `normalized` must have an element for each headword, at
    // the same index.
    if (identity_key.size() != 64) return EINVAL;
    // Every text goes to SQLite later, which refuses anything this long anyway.
    auto too_long = [](std::string_view text) { return text.size() > 0x7fffffffu; };
    if (too_long(entry.source_id) || too_long(data)) return EFBIG;

    std::string& out = buffer_;
    // Flushing happens between records, never inside one, so the start of the record being written
    // is still in memory when its length is filled in. The buffer may therefore exceed its limit
    // by one record.
    if (out.size() >= kBufferBytes) {
        if (const int e = flush(); e != 0) return e;
    }
    const std::size_t start = out.size();
    // Room for the length, which is known only when the record is complete. The order of the
    // fields from here on must match next.
    put_int<std::uint64_t>(out, 0);
    out.append(identity_key);
    put_text(out, entry.source_id);
    put_int<std::int64_t>(out, parent_order);
    put_optional(out, entry.parent_source_id);
    put_text(out, entry.source_fingerprint);
    put_text(out, entry.display_headword);
    put_text(out, data);
    put_int(out, static_cast<std::uint32_t>(entry.headwords.size()));
    for (std::size_t i = 0; i < entry.headwords.size(); ++i) {
        put_text(out, entry.headwords[i].text);
        put_text(out, normalized[i]);
        put_u8(out, static_cast<std::uint8_t>(entry.headwords[i].kind));
    }
    put_int(out, static_cast<std::uint32_t>(entry.zones.size()));
    for (const auto& zone : entry.zones) {
        put_u8(out, static_cast<std::uint8_t>(zone.kind));
        put_text(out, zone.text);
        put_optional(out, zone.source_tag);
    }
    put_int(out, static_cast<std::uint32_t>(entry.links.size()));
    for (const auto& link : entry.links) {
        put_text(out, link.link_id);
        put_text(out, link_json(link));
    }
    const std::uint64_t body = out.size() - start - 8;
    std::memcpy(out.data() + start, &body, sizeof body);

    // `start` counts from the beginning of the buffer and `written_` is what precedes it in the
    // file: 1000 bytes flushed and a start of 200 give offset 1200.
    offsets_.push_back(written_ + start);
    return 0;
}

int EntryStaging::seal() {
    // Until this has succeeded the last records may exist in memory alone, and next refuses to
    // read while the buffer holds data.
    if (const int e = flush(); e != 0) return e;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return 0;
}

int EntryStaging::fill(Cursor& at, std::uint64_t offset, std::size_t size) const {
    // Nothing is read when the range already lies in the chunk. Otherwise the chunk is replaced,
    // starting at `offset`, which invalidates views into the old one.
    if (offset >= at.chunk_at && offset + size <= at.chunk_at + at.chunk.size()) return 0;
    if (offset + size > written_) return EIO;
    // At least `size` bytes and normally a full buffer, but not past the end. Asking for 8 bytes
    // at offset 100 of 500 reads 400.
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(size, kBufferBytes), written_ - offset));
    at.chunk.resize(want);
    at.chunk_at = offset;
    return read_exact_at(fd_.get(), at.chunk.data(), want, offset);
}

int EntryStaging::next(Cursor& at, StagedEntry& out) const {
    if (!buffer_.empty()) return EIO;  // not sealed
    // At the end of the file this fails with EIO, as there is no separate end signal. The caller
    // has to know how many entries to read.
    if (const int e = fill(at, at.offset, 8); e != 0) return e;
    std::uint64_t body = 0;
    std::memcpy(&body, at.chunk.data() + (at.offset - at.chunk_at), sizeof body);
    // The first 8 bytes were just found to lie in the file, so the subtraction cannot go below
    // zero. A body holds at least 68 bytes, the key and one length.
    if (body < kHeadBytes - 8 || body > written_ - at.offset - 8) return EIO;
    // May replace the chunk, so the view of the record is taken after it. The texts in `out` point
    // into that chunk and hold until the cursor loads another.
    if (const int e = fill(at, at.offset, static_cast<std::size_t>(8 + body)); e != 0) return e;
    const std::string_view record(at.chunk.data() + (at.offset - at.chunk_at) + 8,
                                  static_cast<std::size_t>(body));
    at.offset += 8 + body;

    Parser p(record);
    out.identity_key = p.get_bytes(64);
    out.source_id = p.get_text();
    out.parent_order = p.get_int<std::int64_t>();
    out.parent_source_id = p.get_optional();
    out.fingerprint = p.get_text();
    out.display_headword = p.get_text();
    out.data = p.get_text();
    // The smallest headword has two empty texts of 4 bytes and a kind of 1 byte, 9 in all. The
    // arguments for zones and links are formed the same way.
    out.headwords.resize(p.get_count(4 + 4 + 1));
    for (auto& h : out.headwords) {
        h.text = p.get_text();
        h.normalized = p.get_text();
        if (!to_enum(p.get_u8(), model::HeadwordKind::expanded, h.kind)) return EIO;
    }
    out.zones.resize(p.get_count(1 + 4 + 1));
    for (auto& z : out.zones) {
        if (!to_enum(p.get_u8(), model::ZoneKind::other, z.kind)) return EIO;
        z.text = p.get_text();
        z.source_tag = p.get_optional();
    }
    out.links.resize(p.get_count(4 + 4));
    for (auto& l : out.links) {
        l.link_id = p.get_text();
        l.data = p.get_text();
    }
    // Bytes left over count as an error, just like missing ones: either means that writer and
    // reader disagree on the layout.
    return p.done() ? 0 : EIO;
}

// ---- staging on a thread of its own

namespace {
constexpr std::size_t kHandOver = 256;  // entries per batch
}

// `filling` belongs to the calling thread and is used without the lock. `handed`, `full`, `busy`
// and `stop` are guarded by the mutex, and `changed` announces their changes. `staging` must
// outlive this object, as it is held by reference.
struct StagingQueue::State {
    EntryStaging& staging;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<PendingEntry> filling;  // the caller's
    std::vector<PendingEntry> handed;   // to be staged while `full`, else staged ones back
    bool full = false;
    bool busy = false;  // the thread stages a batch
    bool stop = false;
    std::atomic<int> error{0};  // written by the staging thread only, once it runs
    bool started = false;
    std::optional<base::Thread<void>> thread;  // none when the system gave none
    // The thread's own buffers, reused from entry to entry.
    std::string data;
    std::vector<std::string> normalized;

    explicit State(EntryStaging& s) : staging(s) {}

    void stage(std::vector<PendingEntry>& batch) {
        for (auto& p : batch) {
            // The first error sticks: the entries after it are dropped, so its code is not
            // overwritten.
            if (error.load(std::memory_order_relaxed) != 0) return;
            write_entry_json(data, p.entry);
            // Stored in their normal form whatever the importer delivered, so that link
            // resolution and search, which both normalise their side, find them.
            normalized.resize(p.entry.headwords.size());
            for (std::size_t i = 0; i < p.entry.headwords.size(); ++i) {
                normalized[i] = normalized_form(p.entry.headwords[i].search_form);
            }
            const int e = staging.append(
                p.entry, std::string_view(p.identity_key.data(), p.identity_key.size()),
                p.parent_order, data, normalized);
            if (e != 0) error.store(e, std::memory_order_relaxed);
        }
    }

    // What it throws ends the process: hand_over and drain would wait for it for ever.
    void run() noexcept {
        std::vector<PendingEntry> batch;
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return full || stop; });
            // Woken without a batch, so `stop` must be set.
            if (!full) return;
            // The batch staged last goes back in exchange.
            batch.swap(handed);
            // Frees the slot for the next batch. `busy` is set under the same lock, so drain
            // cannot see both flags false while a batch is still being staged.
            full = false;
            busy = true;
            changed.notify_all();
            lock.unlock();
            stage(batch);
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    // Hands the caller's batch over, once the slot is free; takes back what it held.
    int hand_over() {
        // Returns the error known so far, which may stem from an earlier batch. One in this batch
        // shows up at a later call or in drain.
        std::unique_lock lock(mutex);
        if (!started) {
            started = true;
            // Without a thread the entries are staged here, as they come.
            if (auto t = base::spawn("wordmere-stage", [this] { run(); })) thread = std::move(*t);
        }
        if (!thread) {
            stage(filling);
            filling.clear();
            return error.load(std::memory_order_relaxed);
        }
        // Holds the caller back when staging is slower than importing, so that waiting entries do
        // not pile up in memory.
        changed.wait(lock, [&] { return !full; });
        filling.swap(handed);
        full = true;
        changed.notify_all();
        const int e = error.load(std::memory_order_relaxed);
        lock.unlock();
        filling.clear();  // entries staged earlier, destroyed on this thread
        return e;
    }
};

StagingQueue::StagingQueue(EntryStaging& staging) : state_(std::make_unique<State>(staging)) {
    state_->filling.reserve(kHandOver);
}

StagingQueue::~StagingQueue() {
    // No state is left in a queue that has been moved from.
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        // `full` has to be cleared along with setting `stop`, since run would otherwise take the
        // waiting batch first. A batch already being staged is finished. Call drain first if the
        // entries matter.
        state_->full = false;  // what is waiting is not staged
        state_->changed.notify_all();
    }
    // Joined before the state is destroyed, because the thread uses its members to the end.
    state_->thread.reset();  // joins it
}

int StagingQueue::push(PendingEntry entry) {
    State& s = *state_;
    s.filling.push_back(std::move(entry));
    // With 256 entries per batch, the first 255 calls merely store the entry; the 256th hands the
    // batch over and may block.
    if (s.filling.size() < kHandOver) return s.error.load(std::memory_order_relaxed);
    return s.hand_over();
}

int StagingQueue::drain() {
    State& s = *state_;
    if (!s.filling.empty()) {
        if (const int e = s.hand_over(); e != 0) return e;
    }
    std::unique_lock lock(s.mutex);
    // Both flags must be false: one covers a batch not yet taken, the other a batch in work.
    // Without a thread they are never set and the wait ends at once. After this the caller can
    // seal the staging, provided that it pushes nothing more.
    s.changed.wait(lock, [&] { return !s.full && !s.busy; });
    return s.error.load(std::memory_order_relaxed);
}

}  // namespace wordmere::storage::detail
