/*
 * Builds the first update plan of a module set that has never held anything, out of a fixed table
 * of starter packages. Each package found in the folder is installed through the manager, checked
 * against its table row and collected into the set that becomes the plan's next state. The first
 * error ends the run, and no plan is returned.
 */
#include "wordmere/sources/starter_modules.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "wordmere/model/codes/sources.hpp"
#include "wordmere/model/error_codes.hpp"

namespace wordmere::sources {

namespace code = model::code;
using model::Result;

namespace {

constexpr std::array<StarterModule, 5> kStarters = {{
    {"reader.wmmod", "xq.fenowl.reader", "panel.reader", true},
    {"dsl.wmmod", "xq.fenowl.import.dsl", "import.dsl", true},
    {"mdx.wmmod", "xq.fenowl.import.mdx", "import.mdx", true},
    {"converter.wmmod", "xq.fenowl.converter", "panel.converter", false},
    {"export-mdict.wmmod", "xq.fenowl.export.mdict", "export.mdict", false},
}};

}  // namespace

std::span<const StarterModule> starter_table() {
    return kStarters;
}

Result<std::optional<contracts::UpdatePlan>> plan_starter_modules(
    const std::filesystem::path& starter_folder, modules::ModuleManager& manager) {
    auto snapshot = manager.read_active_set();
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // Success without a plan: an empty set whose revision is not 0 is left alone too, so starters
    // are not put back into it.
    if (snapshot->revision != 0 || !snapshot->active.empty()) return std::nullopt;

    contracts::ModuleSet installed;
    for (const auto& row : kStarters) {
        const auto package = starter_folder / row.package_file;
        struct stat st {};
        // A required package goes on even when missing: the installer names the failure.
        if (::stat(package.c_str(), &st) != 0 && !row.required) continue;
        auto entry = manager.install_starter_module(package);
        if (!entry) return std::unexpected(std::move(entry.error()));
        const auto& provides = entry->manifest.provides;
        // Both must match: xq.fenowl.reader whose manifest does not provide panel.reader is
        // refused.
        if (entry->module_ref.id != row.module_id ||
            std::ranges::find(provides, row.provides) == provides.end())
            return model::fail(code::starter_module_mismatch,
                               "Пакет не соответствует стартовому модулю");
        installed[entry->module_ref.id] = entry->module_ref;
    }

    contracts::UpdatePlan plan;
    plan.previous = snapshot->active;
    for (const auto& [id, ref] : installed)
        plan.reused.push_back(ref);  // ascending module id
    // Moved only after the loop above has read its references.
    plan.next = std::move(installed);
    return plan;
}

}  // namespace wordmere::sources
