#pragma once

// The dialogs a dialog host has shown and not yet answered. Each is answered once: by its own
// answer or by the host's closing, whichever comes first; once closed, a new dialog is answered
// as cancelled at once.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "wordmere/sources/dialogs.hpp"

namespace wordmere::commands::detail {

class OpenDialogs {
  public:
    // The number `done` waits under, or none where the host is closed (`done` is then answered as
    // cancelled). `record` runs under the table's lock once the dialog is admitted, so that what
    // it records never follows the host's closing.
    template <typename Record>
    std::optional<std::uint64_t> admit(sources::DialogCallback done, Record&& record) {
        {
            std::lock_guard guard(lock_);
            if (!closed_) {
                const std::uint64_t id = next_id_++;
                open_.emplace(id, std::move(done));
                std::forward<Record>(record)();
                return id;
            }
        }
        done(std::nullopt);
        return std::nullopt;
    }

    std::optional<std::uint64_t> admit(sources::DialogCallback done) {
        return admit(std::move(done), [] {});
    }

    // The callback of a dialog still waiting for its answer (none once answered or closed).
    std::optional<sources::DialogCallback> take(std::uint64_t id) {
        std::lock_guard guard(lock_);
        const auto it = open_.find(id);
        if (it == open_.end()) return std::nullopt;
        auto done = std::move(it->second);
        open_.erase(it);
        return done;
    }

    bool waiting(std::uint64_t id) {
        std::lock_guard guard(lock_);
        return open_.contains(id);
    }

    bool closed() {
        std::lock_guard guard(lock_);
        return closed_;
    }

    // Answers every open dialog, and every later one at once, as cancelled.
    void close() {
        std::map<std::uint64_t, sources::DialogCallback> open;
        {
            std::lock_guard guard(lock_);
            closed_ = true;
            open.swap(open_);
        }
        for (auto& [id, done] : open)
            done(std::nullopt);
    }

  private:
    std::mutex lock_;
    bool closed_ = false;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, sources::DialogCallback> open_;
};

}  // namespace wordmere::commands::detail
