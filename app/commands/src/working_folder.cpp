// The working-folder commands: choosing a folder, and moving the library there, which reads the
// running library through its relocation source.

#include "wordmere/commands/working_folder.hpp"

#include "bodies.hpp"
#include "dialog_wait.hpp"
#include "frame.hpp"
#include "wordmere/commands/desktop.hpp"

namespace wordmere::commands {

namespace {

// Owns the library's write guard for as long as the relocation keeps this object; destroying the
// hold destroys the guard with it.
class LibraryWriteHold final : public profile::RelocationSource::WriteHold {
  public:
    explicit LibraryWriteHold(library::WriteGuard guard) : guard_(std::move(guard)) {}
    // The move has no mark of its own: it sets on the guard the one named for a prepared core
    // update.
    void stop_writes() override { guard_.set_core_update_prepared(); }

  private:
    library::WriteGuard guard_;
};

// Offers no operation, since its lifetime is all that matters: the job hold ends when this object
// is destroyed.
class LibraryJobHold final : public profile::RelocationSource::Hold {
  public:
    explicit LibraryJobHold(library::JobRunHold hold) : hold_(std::move(hold)) {}

  private:
    library::JobRunHold hold_;
};

}  // namespace

// Where the library refuses the guard, its error is passed on and no hold exists.
model::Result<std::unique_ptr<profile::RelocationSource::WriteHold>>
LibraryRelocationSource::hold_writes() {
    auto guard = library_.ensure_writable();
    if (!guard) return std::unexpected(std::move(guard.error()));
    return std::make_unique<LibraryWriteHold>(std::move(*guard));
}

std::uint64_t LibraryRelocationSource::core_job_count() const {
    return library_.core_job_count();
}

// A null pointer means that the jobs could not be held now. It is an ordinary outcome without an
// error, so the caller has to test for it.
std::unique_ptr<profile::RelocationSource::Hold> LibraryRelocationSource::try_hold_jobs() {
    auto hold = library_.try_hold_job_runs();
    if (!hold) return nullptr;
    return std::make_unique<LibraryJobHold>(std::move(*hold));
}

model::Result<std::vector<records::StoredJob>> LibraryRelocationSource::load_all_jobs() {
    return library_.load_all_stored_jobs();
}

std::filesystem::path LibraryRelocationSource::profile_folder() const {
    return library_.profile_folder();
}

// The values are matched by position, so their order has to follow that of `WorkingFolderState`.
profile::WorkingFolderState working_folder_state(const shell::WorkingFolderLocation& location) {
    return {location.location_file, location.library_folder, location.app_data_folder,
            location.external};
}

namespace detail {

model::Result<records::BodyAnswer> move_working_folder_body(const shell::Invocation& call,
                                                            records::RequestData data) {
    // The request is decoded and turned into a path before `take_desktop`, so a malformed one is
    // answered without reaching the desktop.
    auto native = take<records::NativePathV1>(data);
    if (!native) return std::unexpected(std::move(native.error()));
    auto picked = records::NativePathV1::to_path(*native);
    if (!picked) return std::unexpected(std::move(picked.error()));
    auto desktop = take_desktop(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    if (!call.working_folder) return std::unexpected(model::AppError::internal_error());
    // Built on the library of `desktop`, which is declared earlier and so stays in scope until the
    // move has returned.
    LibraryRelocationSource source((*desktop)->library());
    return answer(profile::change_working_folder(working_folder_state(*call.working_folder), source,
                                                 *picked));
}

// Only asks and reports; nothing is moved here. The request's data is ignored, as the dialog
// depends on the current folder alone.
shell::Body choose_working_folder_body(std::shared_ptr<sources::DialogHost> dialogs) {
    return [dialogs](const shell::Invocation& call,
                     records::RequestData) -> model::Result<records::BodyAnswer> {
        if (!call.working_folder) return std::unexpected(model::AppError::internal_error());
        // Read first because the dialog is built from it; if the current folder cannot be
        // determined, no dialog is shown.
        auto current = profile::working_folder_of(working_folder_state(*call.working_folder));
        if (!current) return std::unexpected(std::move(current.error()));
        auto picked = wait_for_folder(dialogs.get(), sources::working_folder_dialog(*current));
        if (!picked) return std::unexpected(std::move(picked.error()));
        // Stays empty when the user cancels, which is answered as a success without folder
        // information, not as an error.
        std::optional<records::WorkingFolderInfo> info;
        if (*picked) info = records::WorkingFolderInfo::from_path(**picked);
        return records::BodyAnswer{records::AnswerData(std::move(info))};
    };
}

}  // namespace detail

}  // namespace wordmere::commands
