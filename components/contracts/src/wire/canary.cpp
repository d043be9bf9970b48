/*
 * Checks a canary expectation in two ways: its counts and text sizes must lie within fixed limits,
 * and the files it names must be data files listed in the module manifest. A failed check returns
 * worker_canary_failed with a message of its own. Neither check calls the other, so a caller that
 * wants both must run both.
 */
#include "wordmere/contracts/wire/canary.hpp"

#include <algorithm>

namespace wordmere::contracts::wire {

namespace {

model::AppError canary_failed(std::string message) {
    return model::AppError::make(model::code::worker_canary_failed, std::move(message));
}

bool source_ok(std::string_view path, const ModuleManifestV1& manifest) {
    if (path.size() < 14 || !path.starts_with(kCanarySourcePrefix)) return false;
    // The path becomes a file name; a NUL would cut it short of what was checked.
    if (path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const auto end = path.find('/', start);
        // The last segment has no slash after it, so npos serves as the length and substr runs to
        // the end. Whole segments are compared: a/../b fails on its middle one, while a name like
        // ..a gets through.
        const auto segment = path.substr(start, end == std::string_view::npos ? end : end - start);
        if (segment == "." || segment == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lists_data_file(manifest, path);
}

}  // namespace

// Paths are compared byte for byte with no normalising, and an entry marked executable does not
// count.
bool lists_data_file(const ModuleManifestV1& manifest, std::string_view path) {
    return std::ranges::any_of(
        manifest.files, [&](const ModuleFile& f) { return f.path == path && !f.executable; });
}

json::Read<CanaryExpectation> CanaryExpectation::from_json_text(std::string_view text) {
    return json::from_text<CanaryExpectation>(text);
}

// Attachments and resources may be empty, headwords and texts may not. Text limits are in bytes,
// so non-ASCII text reaches them with fewer characters.
model::Result<void> check_canary_limits(const CanaryExpectation& e) {
    const auto too_long = [](const std::string& s) { return s.size() > kMaxCanaryTextBytes; };
    const bool ok =
        e.entries >= 1 && e.entries <= kMaxCanaryEntries &&
        e.attachments.size() <= kMaxCanaryAttachments && !e.headwords.empty() &&
        e.headwords.size() <= kMaxCanaryTexts && !e.texts.empty() &&
        e.texts.size() <= kMaxCanaryTexts && e.resources.size() <= kMaxCanaryResources &&
        std::ranges::none_of(e.headwords, too_long) && std::ranges::none_of(e.texts, too_long);
    if (!ok) return std::unexpected(canary_failed("Описание canary превысило пределы"));
    return {};
}

model::Result<void> check_canary_sources(const CanaryExpectation& e,
                                         const ModuleManifestV1& manifest) {
    // The source is required, whereas an empty attachment list passes, since all_of is true for
    // it.
    const bool ok = source_ok(e.source, manifest) &&
                    std::ranges::all_of(e.attachments, [&](const std::string& a) {
                        return source_ok(a, manifest);
                    });
    if (!ok) return std::unexpected(canary_failed("Источник canary не объявлен в пакете"));
    return {};
}

}  // namespace wordmere::contracts::wire
