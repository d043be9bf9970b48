/*
 * Writes single members of module answers and cuts lists of module source filters down by id or by
 * page. The member writers emit a key and then its value, so the caller must already have an
 * object open in the writer. Paging sorts by module id, drops what the cursor has passed and
 * fetches one item beyond the page to learn whether more follow.
 */
#include "wordmere/records/module_ops.hpp"

namespace wordmere::records {

void write_provides_json_field(json::Writer& w, const std::vector<std::string>& provides) {
    w.key("provides");
    json::Codec<std::vector<std::string>>::write(w, provides);
}

void write_update_version_json_field(json::Writer& w,
                                     const std::optional<contracts::Version>& version) {
    w.key("update_version");
    json::Codec<std::optional<contracts::Version>>::write(w, version);
}

void write_space_json_field(json::Writer& w, const PlanSpace& space) {
    w.key("space");
    json::Codec<PlanSpace>::write(w, space);
}

Json module_filter_list_to_json_value(const std::vector<ModuleSourceFilters>& items) {
    return json::to_value(items);
}

// The cursor is exclusive: with ids a, b, c and cursor "b" only c is kept. Without a cursor the
// list starts at its smallest id.
std::vector<ModuleSourceFilters> items_after_cursor_collect(
    std::vector<ModuleSourceFilters> items, const std::optional<std::string>& cursor,
    std::size_t max) {
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return a.module_id < b.module_id; });
    std::vector<ModuleSourceFilters> out;
    for (auto& item : items) {
        // Testing before the push makes a max of 0 return an empty list.
        if (out.size() >= max) break;
        if (!cursor || item.module_id > *cursor) out.push_back(std::move(item));
    }
    return out;
}

namespace {
std::vector<ModuleSourceFilters> keep_module(std::vector<ModuleSourceFilters> items,
                                             const std::optional<std::string>& module_id) {
    // An absent id means no filtering, whereas a present one that matches nothing gives an empty
    // list.
    if (!module_id) return items;
    std::vector<ModuleSourceFilters> out;
    for (auto& item : items) {
        if (item.module_id == *module_id) out.push_back(std::move(item));
    }
    return out;
}
}  // namespace

std::vector<ModuleSourceFilters> items_with_key_collect(
    std::vector<ModuleSourceFilters> items, const std::optional<std::string>& module_id) {
    return keep_module(std::move(items), module_id);
}

std::vector<ModuleSourceFilters> selection_items_with_key_collect(
    std::vector<ModuleSourceFilters> items, const std::optional<std::string>& module_id) {
    return keep_module(std::move(items), module_id);
}

ImportFormatsPage page_import_formats(std::vector<ModuleSourceFilters> items,
                                      const std::optional<std::string>& after) {
    constexpr std::size_t page = 25;
    auto kept = items_after_cursor_collect(std::move(items), after, page + 1);
    ImportFormatsPage out;
    // With 30 items left, 26 are kept and the cursor is the id at index 24, the last one shown;
    // with exactly 25 it stays unset. It must be read before kept is moved from below.
    if (kept.size() == page + 1) out.next = kept[page - 1].module_id;
    out.items = page_items_take(std::move(kept), page);
    return out;
}

}  // namespace wordmere::records
