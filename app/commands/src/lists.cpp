// The dictionary, group and job lists, and the checks of a group before it is saved.

#include <algorithm>
#include <chrono>

#include "bodies.hpp"
#include "frame.hpp"
#include "wordmere/commands/desktop.hpp"
#include "wordmere/commands/lists.hpp"
#include "wordmere/library/group_rule.hpp"
#include "wordmere/model/codes/commands.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::commands {

namespace {

// Upper bound on the groups sent along with one page of dictionaries; list_groups is the command
// that pages through groups.
constexpr std::size_t kGroupsInDictionaryPage = 100;

records::DictionaryGroup to_record(const storage::DictionaryGroup& group) {
    return {group.group_id, group.title, group.dictionary_ids};
}

// The rows of one page once n + 1 were asked for: the cursor is the key of the n-th.
template <typename Row, typename KeyOf>
std::optional<std::string> cut_page(std::vector<Row>& rows, std::size_t n, KeyOf key_of) {
    // With n = 2, the rows a, b, c are cut to a, b and the cursor is "b"; with just a and b there
    // is no further page and no cursor. n must be at least 1, since back() needs a row left after
    // the cut.
    if (rows.size() <= n) return std::nullopt;
    rows.resize(n);
    return std::string(key_of(rows.back()));
}

}  // namespace

model::Result<records::BodyAnswer> list_dictionaries_response(library::LibraryService& library,
                                                              const records::PageRequest& page) {
    const auto start = std::chrono::steady_clock::now();
    const std::size_t n = records::clamp_page_limit(page.limit);
    // The one row beyond the page is never sent; its presence is what tells cut_page that another
    // page follows.
    auto rows = library.list_dictionaries_page(page.after, static_cast<std::uint32_t>(n + 1));
    if (!rows) return std::unexpected(std::move(rows.error()));
    records::DictionaryPage out;
    // The cut comes before the loop, so the extra row costs no lookups of details and readiness.
    out.next_cursor = cut_page(*rows, n, [](const auto& r) { return r.dictionary_id; });
    // Fetched once for the whole page; the loop then only tests membership.
    auto favorites = library.favorite_dictionaries();
    if (!favorites) return std::unexpected(std::move(favorites.error()));
    for (const auto& row : *rows) {
        records::DictionaryItem item;
        item.dictionary_id = row.dictionary_id;
        item.dictionary_version = row.dictionary_version;
        item.status = row.status;
        // A failed lookup for a single row fails the whole page, so a reader never gets a list
        // with silent gaps.
        auto details = library.dictionary_details(row.dictionary_id);
        if (!details) return std::unexpected(std::move(details.error()));
        // Empty details are not an error: the title then comes from the listed row.
        item.title = *details ? (*details)->title : row.title;
        auto ready = library.segment_readiness(row.dictionary_id, row.dictionary_version);
        if (!ready) return std::unexpected(std::move(ready.error()));
        item.headwords_ready = ready->headwords_ready;
        item.fulltext_ready = ready->fulltext_ready;
        item.favorite = favorites->contains(row.dictionary_id);
        out.items.push_back(std::move(item));
    }
    // Groups and revision are read from one snapshot, so the revision sent belongs to the groups
    // sent with it.
    const auto snapshot = library.index_state_snapshot();
    for (std::size_t i = 0; i < snapshot.groups.size() && i < kGroupsInDictionaryPage; ++i)
        out.groups.push_back(to_record(snapshot.groups[i]));
    out.catalog_revision = snapshot.revision;
    return records::BodyAnswer{records::AnswerData(std::move(out)), records::elapsed_ms(start)};
}

model::Result<records::BodyAnswer> list_groups_response(library::LibraryService& library,
                                                        const records::PageRequest& page) {
    // A vector of its own, because the steps below filter, sort and shorten it.
    auto groups = library.index_state_snapshot().groups;
    if (page.after) {
        // The cursor is the last id already sent, so only strictly greater ids stay: after "b" the
        // page starts at "c". The comparison does not need the cursor's group to exist still.
        std::erase_if(groups, [&](const auto& g) { return !(g.group_id > *page.after); });
    }
    // The cursor works only in id order; in any other order the last id of a page would not
    // separate sent groups from unsent ones.
    std::sort(groups.begin(), groups.end(),
              [](const auto& a, const auto& b) { return a.group_id < b.group_id; });
    const std::size_t n = records::clamp_page_limit(page.limit);
    records::GroupPage out;
    // Here the vector holds every remaining group, not n + 1 of them; cut_page only asks whether
    // there are more than n.
    out.next_cursor = cut_page(groups, n, [](const auto& g) { return g.group_id; });
    for (const auto& g : groups)
        out.items.push_back(to_record(g));
    return records::BodyAnswer{records::AnswerData(std::move(out))};
}

model::Result<records::BodyAnswer> list_jobs_response(library::LibraryService& library,
                                                      const records::PageRequest& page) {
    const std::size_t n = records::clamp_page_limit(page.limit);
    // Asks for one job more than the page holds, as the dictionary list does, and the surplus job
    // is cut off before the answer is filled.
    auto jobs = library.list_jobs_page(page.after, static_cast<std::uint32_t>(n + 1));
    if (!jobs) return std::unexpected(std::move(jobs.error()));
    records::JobPage out;
    out.next_cursor = cut_page(*jobs, n, [](const auto& j) { return j.job_id; });
    out.items = std::move(*jobs);
    return records::BodyAnswer{records::AnswerData(std::move(out))};
}

model::Result<std::string> checked_group_title(const records::GroupRequest& group) {
    // The title and the number of dictionaries are judged together, so one message covers a bad
    // title and a bad set.
    const auto title = library::fit_group_title(group.title, group.dictionary_ids.size());
    if (!title)
        return model::fail(model::code::invalid_group, "Проверьте название и состав группы");
    // Copied into a string, so the result does not depend on the lifetime of the request.
    return std::string(*title);
}

namespace detail {

namespace {

// The list function is a template argument, not a captured value, so each instance is a plain
// function that the three bodies below can call directly. The desktop is looked up before the
// request is decoded, so a missing desktop is the error reported when both are wrong.
template <auto List>
model::Result<records::BodyAnswer> list_body(const shell::Invocation& call,
                                             records::RequestData data) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto page = take<records::PageRequest>(data);
    if (!page) return std::unexpected(std::move(page.error()));
    return List((*desktop)->library(), *page);
}

}  // namespace

model::Result<records::BodyAnswer> list_dictionaries_body(const shell::Invocation& call,
                                                          records::RequestData data) {
    return list_body<list_dictionaries_response>(call, std::move(data));
}
model::Result<records::BodyAnswer> list_groups_body(const shell::Invocation& call,
                                                    records::RequestData data) {
    return list_body<list_groups_response>(call, std::move(data));
}
model::Result<records::BodyAnswer> list_jobs_body(const shell::Invocation& call,
                                                  records::RequestData data) {
    return list_body<list_jobs_response>(call, std::move(data));
}

model::Result<records::BodyAnswer> save_group_body(const shell::Invocation& call,
                                                   records::RequestData data) {
    auto desktop = desktop_of(call);
    if (!desktop) return std::unexpected(std::move(desktop.error()));
    auto group = take<records::GroupRequest>(data);
    if (!group) return std::unexpected(std::move(group.error()));
    // The title saved is the one the check returned, not the one in the request, so the check has
    // to run before save_group.
    auto title = checked_group_title(*group);
    if (!title) return std::unexpected(std::move(title.error()));
    if (auto saved =
            (*desktop)->library().save_group(group->group_id, *title, group->dictionary_ids);
        !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return nothing();
}

}  // namespace detail

}  // namespace wordmere::commands
