/*
 * Defines the plain records that library requests are read into and answers are written from, each
 * paired with a `describe` overload that maps its members to JSON names. Lists are paged in two
 * ways: by a text key (`after` in the request, `next_cursor` in the answer) or, for diagnostics,
 * by a numeric offset. Job progress is held in a `JobSnapshot`, from which
 * `JobEvent::from_snapshot` makes the smaller event. The order of the job stages carries meaning,
 * since both the final-stage test and the JSON names depend on it.
 */
#pragma once

// The command records of the library: dictionaries, groups, favourites, jobs and their events,
// as requested and answered page by page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/contracts/wire/records.hpp"
#include "wordmere/json/codec.hpp"
#include "wordmere/records/codec.hpp"
#include "wordmere/records/common.hpp"

namespace wordmere::records {

// ---- Requests --------------------------------------------------------------------------------

// One page of a keyed list. `limit` is taken as sent; the listing commands clamp it.
struct PageRequest {
    // A key rather than a position, so entries added or removed before it do not shift the next
    // page.
    std::optional<std::string> after;
    // The value is unclamped here, so pass it through `clamp_page_limit` before using it as a
    // size: 0 gives 1, 25 stays 25 and 250 gives 100.
    std::uint32_t limit = 0;

    friend bool operator==(const PageRequest&, const PageRequest&) = default;
};
inline auto describe(json::of<PageRequest>) {
    return json::record("PageRequest", json::optional("after", &PageRequest::after),
                        json::required("limit", &PageRequest::limit));
}

// 0 counts as 1, anything above 100 as 100.
std::uint32_t clamp_page_limit(std::uint32_t limit);

// Has the same members and JSON names as the answer record `DictionaryGroup`, but is a separate
// type: a member added to one does not appear in the other.
struct GroupRequest {
    std::string group_id;
    std::string title;
    std::vector<std::string> dictionary_ids;

    friend bool operator==(const GroupRequest&, const GroupRequest&) = default;
};
inline auto describe(json::of<GroupRequest>) {
    return json::record("GroupRequest", json::required("group_id", &GroupRequest::group_id),
                        json::required("title", &GroupRequest::title),
                        json::required("dictionary_ids", &GroupRequest::dictionary_ids));
}

// Both texts are plain strings and required, so a request has no way to say "leave this one as it
// is"; an empty text is a value like any other.
struct EditDictionary {
    std::string id;
    std::string title;
    std::string description;

    friend bool operator==(const EditDictionary&, const EditDictionary&) = default;
};
inline auto describe(json::of<EditDictionary>) {
    return json::record("EditDictionary", json::required("id", &EditDictionary::id),
                        json::required("title", &EditDictionary::title),
                        json::required("description", &EditDictionary::description));
}

struct DiagnosticRequest {
    std::string id;
    // A numeric position, unlike the text keys of the other lists; its counterpart in the answer
    // is `JobDiagnosticPage::next_offset`.
    std::uint64_t offset = 0;

    friend bool operator==(const DiagnosticRequest&, const DiagnosticRequest&) = default;
};
inline auto describe(json::of<DiagnosticRequest>) {
    return json::record("DiagnosticRequest", json::required("id", &DiagnosticRequest::id),
                        json::required("offset", &DiagnosticRequest::offset));
}

struct FavoriteDictionary {
    std::string id;
    // Carries the state itself rather than a toggle, so a repeated request asks for the same state
    // again.
    bool enabled = false;

    friend bool operator==(const FavoriteDictionary&, const FavoriteDictionary&) = default;
};
inline auto describe(json::of<FavoriteDictionary>) {
    return json::record("FavoriteDictionary", json::required("id", &FavoriteDictionary::id),
                        json::required("enabled", &FavoriteDictionary::enabled));
}

// One page of a list keyed by text, with no size asked for.
struct Page {
    std::optional<std::string> after;

    friend bool operator==(const Page&, const Page&) = default;
};
inline auto describe(json::of<Page>) {
    return json::record("Page", json::optional("after", &Page::after));
}

// The JSON names here are "id" and "version", whereas `DictionaryItem` answers with
// "dictionary_id" and "dictionary_version"; the two records cannot be read in place of each other.
struct DictionaryDetails {
    std::string id;
    std::string version;

    friend bool operator==(const DictionaryDetails&, const DictionaryDetails&) = default;
};
inline auto describe(json::of<DictionaryDetails>) {
    return json::record("DictionaryDetails", json::required("id", &DictionaryDetails::id),
                        json::required("version", &DictionaryDetails::version));
}

// Page sizes that the commands apply whatever the request asks.
inline constexpr std::size_t kJobDiagnosticsPage = 50;
inline constexpr std::size_t kImportFormatsPage = 25;
inline constexpr std::size_t kDictionaryPageGroups = 100;

// ---- Jobs ------------------------------------------------------------------------------------

enum class JobStage : std::uint8_t {
    // Declaration order matters twice: `is_final_stage` compares against `ready`, and `describe`
    // matches names by position. A new working stage belongs before `ready`, a new final one after
    // it, with its name inserted at the same place in `describe`.
    queued,
    preparing,
    building_package,
    package_verified,
    package_published,
    indexing_headwords,
    headwords_verified,
    activating,
    // This stage and `indexing_fts` follow `activating` but precede `ready`, so a job here still
    // counts as active.
    active_fts_pending,
    indexing_fts,
    ready,
    cancelled,
    failed,
    interrupted,
};

// ready, cancelled, failed and interrupted end a job; every stage before them is active.
constexpr bool is_final_stage(JobStage stage) {
    // Compares the underlying numbers, counted from `queued` = 0: `indexing_fts` is 9 and gives
    // false, `ready` is 10 and `failed` is 12, and both give true. A failed or cancelled job is
    // therefore final too; test for `ready` itself to learn whether it succeeded.
    return stage >= JobStage::ready;
}

enum class JobKind : std::uint8_t { import, rebuild_search };
// What a job's progress counts: the worker contracts' package progress unit, one enumeration.
using JobUnit = contracts::wire::PackageProgressUnit;

inline auto describe(json::of<JobStage>) {
    // Fourteen names for fourteen stages, in the enumeration's order; swapping two would silently
    // exchange their meaning in JSON.
    return json::enumeration<JobStage>(
        "JobStage", "queued", "preparing", "building_package", "package_verified",
        "package_published", "indexing_headwords", "headwords_verified", "activating",
        "active_fts_pending", "indexing_fts", "ready", "cancelled", "failed", "interrupted");
}
inline auto describe(json::of<JobKind>) {
    return json::enumeration<JobKind>("JobKind", "import", "rebuild_search");
}

std::string_view to_string(JobStage stage);
std::string_view to_string(JobKind kind);
// `JobUnit` is only an alias, and argument-dependent lookup follows the enumeration's own
// namespace, so callers outside this namespace should qualify the call.
std::string_view to_string(JobUnit unit);

// The progress record of one job. The stored job carries these fourteen members at its own top
// level.
struct JobSnapshot {
    // A literal equal to `kApiVersion` in envelope.hpp but not tied to it; a change there leaves
    // this one and the one in `JobEvent` as they are.
    std::uint32_t api_version = 1;
    std::string job_id;
    JobKind kind = JobKind::import;
    // Starts at 1, while a default-built `JobEvent` has 0.
    std::uint64_t sequence = 1;
    JobStage stage = JobStage::queued;
    std::uint64_t completed = 0;
    // Absent is distinct from 0, so code that works out a share must check for a value, and for
    // zero, before dividing `completed` by it. Both numbers are counted in `unit`.
    std::optional<std::uint64_t> total;
    JobUnit unit = JobUnit::entries;
    std::string dictionary_id;
    std::string dictionary_version;
    // Separate from the stage: a record can hold true here while `stage` is still an active one,
    // so this flag alone does not mean the job has ended.
    bool cancel_requested = false;
    std::vector<ImportDiagnostic> diagnostics;
    // Nothing here keeps this equal to `diagnostics.size()`; code that changes the list must set
    // the count itself.
    std::uint64_t diagnostic_count = 0;
    std::optional<AppError> error;

    friend bool operator==(const JobSnapshot&, const JobSnapshot&) = default;
};
inline auto describe(json::of<JobSnapshot>) {
    using S = JobSnapshot;
    // The stored job carries these members at its own top level, so renaming one here also affects
    // how jobs stored earlier are read.
    return json::record(
        "JobSnapshot", json::required("api_version", &S::api_version),
        json::required("job_id", &S::job_id), json::required("kind", &S::kind),
        json::required("sequence", &S::sequence), json::required("stage", &S::stage),
        json::required("completed", &S::completed), json::optional("total", &S::total),
        json::required("unit", &S::unit), json::required("dictionary_id", &S::dictionary_id),
        json::required("dictionary_version", &S::dictionary_version),
        json::required("cancel_requested", &S::cancel_requested),
        json::required("diagnostics", &S::diagnostics),
        json::required("diagnostic_count", &S::diagnostic_count),
        json::optional("error", &S::error));
}

// A job's progress event, as the page's "job_event" and the `module_events` answer carry it.
// The library publishes `JobSnapshot`s; `from_snapshot` is the one conversion.
struct JobEvent {
    // Eight members are shared with `JobSnapshot`. Left out are the kind, the dictionary's id and
    // version, the cancel flag, and the diagnostics with their count; a receiver that needs those
    // has to get the snapshot.
    std::uint32_t api_version = 1;
    std::string job_id;
    std::uint64_t sequence = 0;
    JobStage stage = JobStage::queued;
    std::uint64_t completed = 0;
    std::optional<std::uint64_t> total;
    JobUnit unit = JobUnit::entries;
    // Handed to `from_snapshot` as its own argument, because a snapshot holds a whole list and
    // does not mark which entry an event is about.
    std::optional<ImportDiagnostic> diagnostic;
    std::optional<AppError> error;

    // `diagnostic` is the one diagnostic the event reports, if any.
    static JobEvent from_snapshot(const JobSnapshot& snapshot,
                                  std::optional<ImportDiagnostic> diagnostic = std::nullopt);

    friend bool operator==(const JobEvent&, const JobEvent&) = default;
};
inline auto describe(json::of<JobEvent>) {
    using E = JobEvent;
    return json::record(
        "JobEvent", json::required("api_version", &E::api_version),
        json::required("job_id", &E::job_id), json::required("sequence", &E::sequence),
        json::required("stage", &E::stage), json::required("completed", &E::completed),
        json::optional("total", &E::total), json::required("unit", &E::unit),
        json::optional("diagnostic", &E::diagnostic), json::optional("error", &E::error));
}

// ---- Answers ---------------------------------------------------------------------------------

struct DictionaryItem {
    // The answer records from here on define no `operator==`, unlike the requests and job records
    // above; compare them member by member or add one.
    std::string dictionary_id;
    std::string dictionary_version;
    std::string title;
    // Free text rather than an enumeration, so the type does not restrict the values.
    std::string status;
    // Two separate flags, since headwords and full text are indexed in different job stages, with
    // activation between them; check the one that the search at hand needs.
    bool headwords_ready = false;
    bool fulltext_ready = false;
    bool favorite = false;
};
inline auto describe(json::of<DictionaryItem>) {
    using I = DictionaryItem;
    return json::record("DictionaryItem", json::required("dictionary_id", &I::dictionary_id),
                        json::required("dictionary_version", &I::dictionary_version),
                        json::required("title", &I::title), json::required("status", &I::status),
                        json::required("headwords_ready", &I::headwords_ready),
                        json::required("fulltext_ready", &I::fulltext_ready),
                        json::required("favorite", &I::favorite));
}

struct DictionaryGroup {
    std::string group_id;
    std::string title;
    std::vector<std::string> dictionary_ids;
};
inline auto describe(json::of<DictionaryGroup>) {
    return json::record("DictionaryGroup", json::required("group_id", &DictionaryGroup::group_id),
                        json::required("title", &DictionaryGroup::title),
                        json::required("dictionary_ids", &DictionaryGroup::dictionary_ids));
}

struct DictionaryPage {
    std::vector<DictionaryItem> items;
    // The only cursor in this record, although it carries two lists; `groups` has none of its own
    // here, whereas `GroupPage` pages groups with a cursor.
    std::optional<std::string> next_cursor;
    std::vector<DictionaryGroup> groups;
    std::uint64_t catalog_revision = 0;
};
inline auto describe(json::of<DictionaryPage>) {
    using P = DictionaryPage;
    return json::record("DictionaryPage", json::required("items", &P::items),
                        json::optional("next_cursor", &P::next_cursor),
                        json::required("groups", &P::groups),
                        json::required("catalog_revision", &P::catalog_revision));
}

struct GroupPage {
    std::vector<DictionaryGroup> items;
    std::optional<std::string> next_cursor;
};
inline auto describe(json::of<GroupPage>) {
    return json::record("GroupPage", json::required("items", &GroupPage::items),
                        json::optional("next_cursor", &GroupPage::next_cursor));
}

struct JobPage {
    // Whole snapshots, each with its own list of diagnostics, so the size of a page depends on
    // more than the number of jobs.
    std::vector<JobSnapshot> items;
    std::optional<std::string> next_cursor;
};
inline auto describe(json::of<JobPage>) {
    return json::record("JobPage", json::required("items", &JobPage::items),
                        json::optional("next_cursor", &JobPage::next_cursor));
}

struct JobDiagnosticPage {
    std::vector<ImportDiagnostic> items;
    // Numeric, with the type of `DiagnosticRequest::offset`. Absent is not the same as 0, which is
    // the offset of the first entry.
    std::optional<std::uint64_t> next_offset;
};
inline auto describe(json::of<JobDiagnosticPage>) {
    return json::record("JobDiagnosticPage", json::required("items", &JobDiagnosticPage::items),
                        json::optional("next_offset", &JobDiagnosticPage::next_offset));
}

// Carries counts and the error but no diagnostic entries; those come in a `JobDiagnosticPage`.
struct JobDiagnosticSummary {
    std::string job_id;
    std::uint64_t warnings = 0;
    std::uint64_t omitted = 0;
    std::optional<AppError> error;
    bool retryable = false;
};
inline auto describe(json::of<JobDiagnosticSummary>) {
    using S = JobDiagnosticSummary;
    return json::record("JobDiagnosticSummary", json::required("job_id", &S::job_id),
                        json::required("warnings", &S::warnings),
                        json::required("omitted", &S::omitted), json::optional("error", &S::error),
                        json::required("retryable", &S::retryable));
}

struct CleanupReport {
    std::uint64_t removed_versions = 0;
    std::uint64_t removed_generations = 0;
    std::uint64_t removed_staging = 0;
    // Not a removal count like the three before it, so leave it out of any sum of what was
    // removed.
    std::uint64_t leased_versions = 0;
};
inline auto describe(json::of<CleanupReport>) {
    using C = CleanupReport;
    return json::record("CleanupReport", json::required("removed_versions", &C::removed_versions),
                        json::required("removed_generations", &C::removed_generations),
                        json::required("removed_staging", &C::removed_staging),
                        json::required("leased_versions", &C::leased_versions));
}

}  // namespace wordmere::records
