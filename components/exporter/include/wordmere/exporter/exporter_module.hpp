#pragma once

// The exporter module an MDX/MDD export runs, pinned when the export is prepared: the worker
// runtime's launch record of it (its reference, installed folder, manifest and entrypoint), and
// the lease that keeps that version from being removed while the export holds it.

#include "wordmere/modules/leases.hpp"
#include "wordmere/worker/export_check.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::exporter {

struct ExporterModule : worker::WorkerLaunch {
    modules::VersionLease lease;  // none for a module no registry knows (tests)
};

// The resolved exporter with its lease, as exports keep it.
inline ExporterModule pinned_exporter(const worker::ExportModule& module) {
    return ExporterModule{module.launch(), module.lease};
}

}  // namespace wordmere::exporter
