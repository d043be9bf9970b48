/*
 * Finds a page file by its exact key with a binary search, which needs `files` sorted by key in
 * ascending order.
 */
#include <algorithm>

#include "wordmere/shell/page_files.hpp"

namespace wordmere::shell {

const PageFile* PageFiles::find(std::string_view key) const {
    const auto it =
        std::lower_bound(files.begin(), files.end(), key,
                         [](const PageFile& f, std::string_view k) { return f.key < k; });
    if (it == files.end() || it->key != key) return nullptr;
    return &*it;
}

}  // namespace wordmere::shell
