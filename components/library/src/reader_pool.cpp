/*
 * Lends open package readers out and takes them back; one mutex guards the idle lists together
 * with count_, which must equal the number of readers in all lists.
 */
#include "reader_pool.hpp"

namespace wordmere::library::detail {

Result<storage::PackageReader> PackageReaderPool::take(const Key& key,
                                                       const std::filesystem::path& folder) {
    {
        std::lock_guard lock(mutex_);
        const auto it = idle_.find(key);
        if (it != idle_.end() && !it->second.empty()) {
            storage::PackageReader reader = std::move(it->second.back());
            it->second.pop_back();
            if (it->second.empty()) idle_.erase(it);
            --count_;
            return reader;
        }
    }
    // Opened after the lock is released, so a slow open does not hold up other threads.
    return storage::PackageReader::open(folder);
}

void PackageReaderPool::put_back(Key key, storage::PackageReader reader) {
    std::lock_guard lock(mutex_);
    if (count_ >= kMaxIdle) return;  // closed here, outside nobody's way
    idle_[std::move(key)].push_back(std::move(reader));
    ++count_;
}

void PackageReaderPool::drop(const Key& key) {
    // Declared outside the locked block so that the readers are closed after the mutex is free.
    std::vector<storage::PackageReader> gone;
    {
        std::lock_guard lock(mutex_);
        const auto it = idle_.find(key);
        if (it == idle_.end()) return;
        gone = std::move(it->second);
        count_ -= gone.size();
        idle_.erase(it);
    }
}

}  // namespace wordmere::library::detail
