// The working-folder commands: choosing a folder, and moving the running library there.

#include <fstream>
#include <sstream>

#include "commands_fixture.hpp"
#include "wordmere/json/writer.hpp"

namespace wordmere::commands::testing {
namespace {

namespace code = model::code;

class WorkingFolderTest : public CommandsTest {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        fs::create_directories(app_data());
    }
    json move_to(const fs::path& folder) {
        return envelope(records::NativePathV1::from_path(folder).to_json_value());
    }
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(WorkingFolderTest, TheLibraryMovesAndWritesStopUntilTheRestart) {
    ASSERT_TRUE(library_->save_group("kept", "Оставить", {}));
    const fs::path picked = dir_.path() / "elsewhere";
    fs::create_directories(picked);
    EXPECT_EQ(data_of("move_working_folder", move_to(picked)), true);

    const fs::path target = fs::canonical(picked) / "profile";
    EXPECT_TRUE(fs::is_regular_file(target / "library.sqlite"));
    EXPECT_EQ(read(location_->location_file),
              wordmere::json::to_text(records::NativePathV1::from_path(target).to_json_value()));
    const auto refused =
        call("save_group",
             envelope({{"group_id", "g"}, {"title", "Новая"}, {"dictionary_ids", json::array()}}));
    EXPECT_EQ(code_of(refused), code::core_update_prepared);
    // The running library stays on its folder and is still read.
    EXPECT_EQ(data_of("list_groups", envelope({{"limit", 5}})).at("items").size(), 1u);
    EXPECT_TRUE(fs::exists(folder() / "library.sqlite"));
}

TEST_F(WorkingFolderTest, TheCurrentWorkingFolderWrittenOtherwiseMovesNothing) {
    EXPECT_EQ(data_of("move_working_folder", move_to(dir_.path() / "profile" / "..")), false);
    EXPECT_FALSE(fs::exists(location_->location_file));
    EXPECT_TRUE(data_of("save_group", envelope({{"group_id", "g"},
                                                {"title", "Можно"},
                                                {"dictionary_ids", json::array()}}))
                    .is_null());
}

TEST_F(WorkingFolderTest, AMoveIsRefusedInTheOrderOfItsChecks) {
    const fs::path picked = dir_.path() / "elsewhere";
    fs::create_directories(picked);
    slot_->clear();
    const json foreign = envelope({{"encoding", "windows_utf16"}, {"value", "AA=="}});
    EXPECT_EQ(code_of(call("move_working_folder", foreign)), code::invalid_native_path);
    EXPECT_EQ(code_of(call("move_working_folder", move_to(picked))), code::core_profile_closed);
    slot_->set(desktop_);

    {
        auto exporting = library_->begin_core_job();
        ASSERT_TRUE(exporting);
        const auto o = call("move_working_folder", move_to(picked));
        EXPECT_EQ(code_of(o), code::core_jobs_active);
        EXPECT_EQ(message_of(o), "Дождитесь завершения экспорта");
    }
    auto latch = std::make_shared<Latch>();
    backend->set_scripts({latched_script(latch, entries_script(1))});
    const std::string job = start_job();
    latch->wait_arrived();
    const auto running = call("move_working_folder", move_to(picked));
    EXPECT_EQ(code_of(running), code::core_jobs_active);
    EXPECT_EQ(message_of(running), "Фоновая задача ещё выполняется");
    latch->open();
    wait_finished(job);
    EXPECT_FALSE(fs::exists(picked / "profile"));
    EXPECT_FALSE(fs::exists(location_->location_file));
}

TEST_F(WorkingFolderTest, ThePickerOpensInTheWorkingFolderAndACancelIsNull) {
    {
        std::lock_guard guard(dialogs_->lock);
        dialogs_->answers.emplace_back(std::nullopt);
        dialogs_->answers.emplace_back(std::vector<fs::path>{"/mnt/Слова"});
    }
    EXPECT_EQ(data_of("choose_working_folder", envelope(nullptr)), json());
    const auto picked = data_of("choose_working_folder", envelope(nullptr));
    EXPECT_EQ(picked.at("display"), "/mnt/Слова");
    EXPECT_EQ(picked.at("path"), records::NativePathV1::from_path("/mnt/Слова").to_json_value());
    ASSERT_EQ(dialogs_->shown.size(), 2u);
    EXPECT_EQ(dialogs_->shown[0].title, "Выберите рабочую папку Wordmere");
    EXPECT_EQ(dialogs_->shown[0].kind, sources::DialogKind::folder);
    EXPECT_EQ(dialogs_->shown[0].start, dir_.path());
    EXPECT_EQ(code_of(call("choose_working_folder", envelope(nullptr, 2))),
              code::unsupported_api_version);
}

}  // namespace
}  // namespace wordmere::commands::testing
