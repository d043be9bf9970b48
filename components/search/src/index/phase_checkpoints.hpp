#pragma once

// The WAL checkpoints of an indexing phase, run on a thread of their own with a connection of
// their own: copying the WAL back into the database file and the two syncs around it cost the
// writer as much as a tenth of a phase when it does them itself after its commits. The writer
// still checkpoints when the WAL grows past a larger bound, so the WAL stays bounded whatever the
// thread manages.

#include <filesystem>
#include <memory>

#include "wordmere/storage/database.hpp"

namespace wordmere::search::detail {

class PhaseCheckpoints {
  public:
    // Takes the checkpoints of `writer` (a connection to `database`) over for as long as the
    // result lives; null, leaving the writer as it was, when no thread or connection can be had.
    static std::unique_ptr<PhaseCheckpoints> start(storage::DatabaseConnection& writer,
                                                   const std::filesystem::path& database);

    PhaseCheckpoints(const PhaseCheckpoints&) = delete;
    PhaseCheckpoints& operator=(const PhaseCheckpoints&) = delete;
    // Gives the writer its own checkpoints back and stops the thread.
    ~PhaseCheckpoints();

    struct State;

  private:
    explicit PhaseCheckpoints(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace wordmere::search::detail
