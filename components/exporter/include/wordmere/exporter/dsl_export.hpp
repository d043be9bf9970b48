#pragma once

// The DSL export of one dictionary version, which the Core writes itself: "dictionary.dsl" (the
// headwords and bodies, UTF-8 with a byte-order mark, LF line ends), "dictionary.ann" (the
// description, when there is one) and "dictionary.dsl.files.zip" (the exportable resources, when
// there are any), all in an empty folder the caller gives and discards on failure.

#include <cstdint>
#include <filesystem>
#include <functional>

#include "wordmere/model/cancel.hpp"
#include "wordmere/model/error.hpp"
#include "wordmere/storage/package_reader.hpp"

namespace wordmere::exporter {

using model::CancelToken;

// A percent from 0 to 99; the caller maps it onto the job's own.
using ExportProgress = std::function<void(std::uint8_t percent)>;

// Entries are read 32 at a time; the percent after each page is
// min(85, written * 85 / max(total, 1)), and 99 once everything is written. Cancellation is tested
// before each entry, each resource and each read of a resource file.
model::Result<void> write_dsl_export(storage::PackageReader& package,
                                     const std::filesystem::path& output, const CancelToken& cancel,
                                     const ExportProgress& progress);

}  // namespace wordmere::exporter
