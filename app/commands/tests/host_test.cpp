// Host information and the clean-up commands.

#include "commands_fixture.hpp"
#include "wordmere/records/stored_job.hpp"

namespace wordmere::commands::testing {
namespace {

namespace code = model::code;

// A back-end with no importer installed.
class NoImporter final : public ImportBackend {
  public:
    Result<std::vector<SourceFilter>> source_filters(std::string_view) override { return {}; }
    Result<ImportBinding> resolve_importer(std::string_view) override {
        return model::fail(code::capability_unavailable, "Установите совместимый модуль импорта");
    }
    Result<void> check_binding(const ImportBinding&) override { return {}; }
    Result<std::optional<ArchiveListing>> inspect_archive(const ImportBinding&, const StoredSource&,
                                                          const ImportOptions&,
                                                          const CancelToken&) override {
        return std::nullopt;
    }
    Result<ImportSummary> run_import(const ImportBinding&, const StoredSource&,
                                     const ImportOptions&, model::ImportSink&,
                                     const CancelToken&) override {
        return ImportSummary{};
    }
};

TEST_F(CommandsTest, HostInfoNamesTheCoreAndTheDslImporterItFinds) {
    const auto info = data_of("host_info", envelope(nullptr));
    const std::vector<ImportBinding> binding{backend->binding};
    EXPECT_EQ(info, (json{{"capabilities", records::import_bindings_to_json_value(binding)},
                          {"name", "Wordmere"},
                          {"search_assist", {{"morphology", true}, {"typo_suggestions", true}}},
                          {"version", "0.4.20"}}));
    EXPECT_EQ(code_of(call("host_info", envelope(nullptr, 0))), code::unsupported_api_version);
}

TEST_F(CommandsTest, WithoutAnImporterHostInfoAnswersNoCapability) {
    auto other = std::make_shared<library::LibraryService>(
        std::move(*LibraryService::open(lock_profile(dir_.path() / "other"), true,
                                        std::make_shared<NoImporter>(), quick_options())));
    slot_->set(std::make_shared<LibraryDesktop>(other));
    const auto info = data_of("host_info", envelope(nullptr));
    EXPECT_EQ(info.at("capabilities"), json::array());
    EXPECT_EQ(info.at("name"), "Wordmere");
    slot_->set(desktop_);
}

TEST_F(CommandsTest, CleanupStopsWithWritesWhileItsSizeIsStillAnswered) {
    EXPECT_EQ(data_of("cleanup", envelope(nullptr)), (json{{"leased_versions", 0},
                                                           {"removed_generations", 0},
                                                           {"removed_staging", 0},
                                                           {"removed_versions", 0}}));
    {
        auto guard = library_->ensure_writable();
        ASSERT_TRUE(guard);
        guard->set_core_update_prepared();
    }
    const auto refused = call("cleanup", envelope(nullptr));
    EXPECT_EQ(code_of(refused), code::core_update_prepared);
    EXPECT_EQ(message_of(refused), "Запись остановлена для подготовленного обновления Core");
    EXPECT_EQ(data_of("cleanup_size", envelope(nullptr)), 0);
    library_->resume_writes();
}

}  // namespace
}  // namespace wordmere::commands::testing
