#pragma once

// What an export of an installed dictionary version holds for its whole run: a lease that keeps
// the version readable, a core-job count that keeps a core update and a working-folder move away,
// the title the library shows, and what the request asked for.

#include <filesystem>
#include <optional>
#include <string>

#include "wordmere/exporter/exporter_module.hpp"
#include "wordmere/library/library_service.hpp"
#include "wordmere/records/export.hpp"

namespace wordmere::exporter {

struct PreparedLibraryExport {
    library::LeasedPackage lease;  // the version's package and its manifest
    // The library's own title of the dictionary (the user's, after a rename), which names the
    // result; the package's title was the one it was imported with.
    std::string title;
    std::filesystem::path export_folder;
    std::optional<std::string> name;
    library::CoreJobGuard core_job;
    std::optional<ExporterModule> exporter;  // present for an MDX target
};

// Counts the export as core work ("core_update_prepared" while a core update waits), then leases
// the named version, which must still be the active one of a ready dictionary
// ("dictionary_version_changed"), and reads the dictionary's title as the library shows it. A
// failure leaves the count as it was.
model::Result<PreparedLibraryExport> prepare_installed_export(
    library::LibraryService& library, records::InstalledExport request,
    std::filesystem::path export_folder, std::optional<ExporterModule> exporter);

}  // namespace wordmere::exporter
