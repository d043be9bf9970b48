#pragma once

// Opening an MDict file: the source, the layout and the opened-file object with its caches.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/mdx/error.hpp"
#include "wordmere/mdx/format.hpp"
#include "wordmere/mdx/sections.hpp"

namespace wordmere::mdx {

// One decoded key block; never empty. Holds the reservation of its working size.
struct KeyBlock {
    std::vector<KeyEntry> entries;
    MemoryReservation reservation;
};

// One decompressed record block, exactly `decompressed_size` bytes.
struct RecordBlock {
    Bytes bytes;
    MemoryReservation reservation;
};

// A deterministic failure kept for replay. An InvalidMessage owns its message and a reservation
// of its length.
class CachedFailure {
  public:
    static std::optional<CachedFailure> capture(const MdictError& error,
                                                const std::shared_ptr<MemoryBudget>& budget);
    MdictError replay() const;

  private:
    MdictError error_;
    MemoryReservation reservation_;
};

template <typename Block>
struct CacheSlot {
    std::uint64_t index = 0;
    std::shared_ptr<const Block> block;    // set: a block
    std::optional<CachedFailure> failure;  // set: a kept failure
    bool empty() const { return !block && !failure; }
    void clear() {
        block.reset();
        failure.reset();
    }
};

struct KeyLocator;

class MdictFile {
  public:
    std::shared_ptr<MdictSource> source;
    MdictLayout layout;
    std::shared_ptr<MemoryBudget> budget;
    MdictOpenOptions limits;

    PoisonableMutex key_block_cache_lock;
    CacheSlot<KeyBlock> key_block_cache;
    PoisonableMutex record_block_cache_lock;
    CacheSlot<RecordBlock> record_block_cache;

    // Write-once: `locator_ready` is set after `locator` or `locator_failure` was written.
    PoisonableMutex locator_build_lock;
    std::atomic<bool> locator_ready{false};
    std::shared_ptr<const KeyLocator> locator;
    std::optional<CachedFailure> locator_failure;

    MdictKind kind = MdictKind::Mdx;
    bool key_case_sensitive = false;
    bool strip_key = false;
    bool verify_checksums = false;

    MdictFile() = default;
    ~MdictFile();
    MdictFile(const MdictFile&) = delete;
    MdictFile& operator=(const MdictFile&) = delete;
};

using SharedMdictFile = std::shared_ptr<MdictFile>;

// `input` is a path or a file:// URL.
MdictResult<std::unique_ptr<MdictFile>> open_mdict(std::string_view input, MdictKind kind,
                                                   const MdictOpenOptions& options);
MdictResult<std::unique_ptr<MdictFile>> open_mdx_with_defaults(std::string_view input);
MdictResult<SharedMdictFile> open_mdd_shared(std::string_view input,
                                             const MdictOpenOptions& options);
MdictResult<SharedMdictFile> open_mdict_shared(std::string_view input, MdictKind kind,
                                               const MdictOpenOptions& options);

MdictResult<std::shared_ptr<MdictSource>> open_mdict_source(std::string_view input);
MdictResult<std::string> input_path_from_file_url(std::string_view input);
MdictResult<MdictLayout> read_mdict_layout(MdictSource& source, MdictKind kind,
                                           const MdictOpenOptions& options, MemoryBudget& budget);

// The major of an engine version text ("2.0" gives 2); nothing when the text is malformed.
std::optional<std::uint32_t> engine_version_major(std::string_view text);

}  // namespace wordmere::mdx
