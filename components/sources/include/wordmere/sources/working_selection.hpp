#pragma once

// The import state of one module panel session: the selection being prepared (`WorkingSelection`,
// moved from step to step and never shared), the one selection that waits for the panel's reply,
// the clipboard candidate and the progress of a running download. Each of the three slots has its
// own lock, held only for a take, a store or a replace, never two at once.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/sources/clipboard.hpp"
#include "wordmere/sources/session.hpp"
#include "wordmere/storage/atomic_file.hpp"

namespace wordmere::sources {

struct ImporterCandidate {
    std::string name;
    std::string importer_module_id;
    std::size_t position = 0;  // into WorkingSelection::paths
    friend bool operator==(const ImporterCandidate&, const ImporterCandidate&) = default;
};

// An archive of the selection staged as a checked copy.
struct StagedArchiveRecord {
    std::size_t position = 0;
    std::vector<std::string> member_names;
    friend bool operator==(const StagedArchiveRecord&, const StagedArchiveRecord&) = default;
};

struct WorkingSelection {
    // In the user's order; a staged archive replaces its source path.
    std::vector<std::filesystem::path> paths;
    // One per path, as the user gave it.
    std::vector<std::filesystem::path> display_paths;
    std::vector<StagedArchiveRecord> staged_archives;
    std::vector<ImporterCandidate> candidates;
    // Only this module's importers are considered.
    std::optional<std::string> module_filter;
    std::optional<contracts::wire::EncodingChoice> archive_encoding;
    // Everything staged or downloaded for this selection; removed with it.
    std::optional<storage::TempDir> staging_folder;
    // Where archive staging goes on, the password the user typed last (used for one attempt),
    // and the wrong passwords so far for the archive at `next_position`.
    std::size_t next_position = 0;
    std::optional<std::string> pending_password;
    std::uint32_t attempt_count = 0;
};

WorkingSelection new_working_selection(std::vector<std::filesystem::path> paths,
                                       std::optional<std::string> module_filter = std::nullopt);

struct ClipboardCandidate {
    std::string candidate_id;
    ClipboardSource source;
    friend bool operator==(const ClipboardCandidate&, const ClipboardCandidate&) = default;
};

struct SourceDownloadProgress {
    std::string file_name;
    std::optional<std::uint64_t> total;  // absent when the server sends no length
    std::uint64_t completed = 0;
    friend bool operator==(const SourceDownloadProgress&, const SourceDownloadProgress&) = default;
};

class SessionImportState {
  public:
    // The one preparation of the session at a time; the permit goes back when this is dropped.
    class Permit {
      public:
        Permit(Permit&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Permit& operator=(Permit&&) = delete;
        Permit(const Permit&) = delete;
        ~Permit();

      private:
        friend class SessionImportState;
        explicit Permit(SessionImportState* owner) : owner_(owner) {}
        SessionImportState* owner_;
    };

    SessionImportState() = default;
    SessionImportState(const SessionImportState&) = delete;
    SessionImportState& operator=(const SessionImportState&) = delete;

    // Without waiting: nothing while another preparation holds the permit.
    std::optional<Permit> try_begin_preparation();

    // The pending selection, taken out (the slot is empty afterwards).
    std::optional<WorkingSelection> take_pending_selection();
    // Fails with "module_session_closed" "UI-сессия закрыта" once the session has closed; the
    // selection is then dropped, and its staging folder with it. A selection already pending is
    // replaced (and dropped).
    model::Result<void> store_pending_selection(WorkingSelection selection);

    // Sets the closed flag and drops what is pending; later stores fail.
    void close();
    const SessionClosedFlag& closed_flag() const { return closed_; }

    void set_clipboard_candidate(ClipboardCandidate candidate);
    std::optional<ClipboardCandidate> take_clipboard_candidate();

    // Absent while no download runs.
    void set_download_progress(std::optional<SourceDownloadProgress> progress);
    std::optional<SourceDownloadProgress> download_progress() const;

  private:
    std::mutex permit_lock_;
    bool preparing_ = false;

    std::mutex import_lock_;
    std::optional<WorkingSelection> pending_;
    SessionClosedFlag closed_{false};

    std::mutex candidate_lock_;
    std::optional<ClipboardCandidate> candidate_;

    mutable std::mutex progress_lock_;
    std::optional<SourceDownloadProgress> progress_;
};

}  // namespace wordmere::sources
