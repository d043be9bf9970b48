#pragma once

// The package both export benchmarks read: WORDMERE_BENCH_ENTRIES entries (1,000,000 unless set)
// of two headwords and a marked-up article of about 200 bytes each; and the Core's in-process DSL
// export of it, which one of them measures and the other takes as its reference.

#include <cstddef>
#include <filesystem>

#include "wordmere/model/error.hpp"
#include "wordmere/storage/package_writer.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::bench {

[[noreturn]] void die(const char* what, const model::AppError& e);

std::size_t entry_count();

// Written at `folder` (which must not exist yet), verified by the writer's finish.
storage::FinishedPackage write_export_package(const std::filesystem::path& folder);

// The package in a folder of its own, written once for all runs of a benchmark.
struct ExportPackageFolder {
    storage::testing::TempFolder dir;
    storage::FinishedPackage package = write_export_package(dir / "package");
};

// One DSL export of the package at `package` into a fresh folder; its seconds.
double dsl_export_seconds(const std::filesystem::path& package);

}  // namespace wordmere::bench
