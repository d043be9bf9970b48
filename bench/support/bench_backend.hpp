#pragma once

// An import back-end for benchmarks: it answers every question of the import job with the one
// importer module it was made for, and leaves the import itself to the subclass.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wordmere/library/import_backend.hpp"

namespace wordmere::bench {

class BenchBackend : public library::ImportBackend {
  public:
    explicit BenchBackend(library::ModuleBinding binding) : binding_(std::move(binding)) {}

    model::Result<std::vector<library::SourceFilter>> source_filters(std::string_view) override {
        return std::vector<library::SourceFilter>{};
    }
    model::Result<library::ImportBinding> resolve_importer(std::string_view) override {
        return binding_;
    }
    model::Result<void> check_binding(const library::ImportBinding&) override { return {}; }
    model::Result<std::optional<library::ArchiveListing>> inspect_archive(
        const library::ImportBinding&, const library::StoredSource&, const library::ImportOptions&,
        const model::CancelToken&) override {
        return std::optional<library::ArchiveListing>();
    }

    const library::ModuleBinding& binding() const { return binding_; }

  private:
    library::ModuleBinding binding_;
};

// The binding of a made-up importer module `id` 1.0.0, for back-ends with no module behind them.
inline library::ModuleBinding made_up_binding(std::string id) {
    library::ModuleBinding b;
    b.module_ref.id = std::move(id);
    b.module_ref.version = contracts::Version{1, 0, 0, {}, {}};
    b.module_ref.target = "x86_64-unknown-linux-gnu";
    b.module_ref.archive_sha256 = std::string(64, 'a');
    b.worker_protocol = 1;
    b.import_contract = 1;
    return b;
}

}  // namespace wordmere::bench
