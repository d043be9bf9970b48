#pragma once

// The exporter module an MDX/MDD export runs, pinned when the export is prepared: its reference,
// its installed folder and the entrypoint its manifest names (relative to that folder).

#include <filesystem>
#include <string>

#include "wordmere/contracts/module_ref.hpp"

namespace wordmere::exporter {

struct ExporterModule {
    contracts::ModuleRef module_ref;
    std::filesystem::path root;
    std::string entrypoint;
};

}  // namespace wordmere::exporter
