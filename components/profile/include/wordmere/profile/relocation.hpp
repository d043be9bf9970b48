#pragma once

// Moving the library to a working folder the user chose: the whole library is copied into a
// new profile folder there, the location record is rewritten, and the running core stays on the
// old folder with every write stopped until it restarts. The old library is only read; nothing
// removes it. Locks are taken in one order: the library's write gate, its job lock (without
// waiting), then the target's operation lock; they are released in the reverse order.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "wordmere/model/error.hpp"
#include "wordmere/profile/working_folder.hpp"
#include "wordmere/records/stored_job.hpp"

namespace wordmere::profile {

// What a relocation needs of the running library.
class RelocationSource {
  public:
    // The write gate, held while it lives.
    class WriteHold {
      public:
        virtual ~WriteHold() = default;
        // Every later write of this run fails with "core_update_prepared".
        virtual void stop_writes() = 0;
    };
    // Anything held while it lives.
    class Hold {
      public:
        virtual ~Hold() = default;
    };

    virtual ~RelocationSource() = default;
    // "core_update_prepared" once writes are stopped.
    virtual Result<std::unique_ptr<WriteHold>> hold_writes() = 0;
    // Work outside the job queue (exports) now running.
    virtual std::uint64_t core_job_count() const = 0;
    // The job lock taken without waiting; none while a job runs (or a holder failed).
    virtual std::unique_ptr<Hold> try_hold_jobs() = 0;
    // Every stored job; a row that does not read is "invalid_data".
    virtual Result<std::vector<records::StoredJob>> load_all_jobs() = 0;
    // The profile folder the library was opened on.
    virtual std::filesystem::path profile_folder() const = 0;
};

// true when the library was moved, false when the picked folder is the working folder already.
Result<bool> change_working_folder(const WorkingFolderState& state, RelocationSource& library,
                                   const std::filesystem::path& picked);

Result<void> relocate_profile(RelocationSource& library, const std::filesystem::path& target,
                              const WorkingFolderState& state, std::string_view location_bytes);

// Atomic replacement; a failed one still counts when the record already holds these bytes.
Result<void> save_working_folder_location(const std::filesystem::path& location_file,
                                          std::string_view bytes);

}  // namespace wordmere::profile
