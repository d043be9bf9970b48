#pragma once

// The exporter module an MDX/MDD export runs, pinned when the export is prepared: the worker
// runtime's launch record of it (its reference, installed folder, manifest and entrypoint).

#include "wordmere/worker/launch.hpp"

namespace wordmere::exporter {

using ExporterModule = worker::WorkerLaunch;

}  // namespace wordmere::exporter
