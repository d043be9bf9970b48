#pragma once

// The working-folder commands' side of the library: the relocation reads the running library
// through `LibraryRelocationSource`, and the shell's location record is read as the profile's
// working-folder state.

#include <memory>

#include "wordmere/library/library_service.hpp"
#include "wordmere/profile/relocation.hpp"
#include "wordmere/profile/working_folder.hpp"
#include "wordmere/shell/states.hpp"

namespace wordmere::commands {

// The running library as a relocation reads it: its write gate, export count, job run lock,
// stored jobs and the profile folder it was opened on.
class LibraryRelocationSource final : public profile::RelocationSource {
  public:
    explicit LibraryRelocationSource(library::LibraryService& library) : library_(library) {}

    model::Result<std::unique_ptr<WriteHold>> hold_writes() override;
    std::uint64_t core_job_count() const override;
    std::unique_ptr<Hold> try_hold_jobs() override;
    model::Result<std::vector<records::StoredJob>> load_all_jobs() override;
    std::filesystem::path profile_folder() const override;

  private:
    library::LibraryService& library_;
};

// The shell's record of where the library lives, as the profile code names its fields.
profile::WorkingFolderState working_folder_state(const shell::WorkingFolderLocation& location);

}  // namespace wordmere::commands
