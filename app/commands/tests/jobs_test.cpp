// The job commands: reading and steering stored jobs, rebuilds and imports.

#include "commands_fixture.hpp"

namespace wordmere::commands::testing {
namespace {

namespace code = model::code;

TEST_F(CommandsTest, AJobIdIsCheckedAndLookedUpByTheLibrary) {
    for (const char* command : {"get_job", "cancel_job", "retry_job", "clear_job_artifacts"}) {
        EXPECT_EQ(code_of(call(command, envelope(""))), code::invalid_identifier) << command;
        EXPECT_EQ(code_of(call(command, envelope("a/b"))), code::invalid_identifier) << command;
        const auto unknown = call(command, envelope("no-such-job"));
        EXPECT_EQ(code_of(unknown), code::job_not_found) << command;
        EXPECT_EQ(message_of(unknown), "Задача не найдена");
    }
}

TEST_F(CommandsTest, ARebuildIsQueuedAndReadBackAndAFinishedJobIsNotRetried) {
    const std::string id = data_of("rebuild_search", envelope(nullptr));
    wait_finished(id);
    const auto job = data_of("get_job", envelope(id));
    EXPECT_EQ(job.at("job_id"), id);
    EXPECT_EQ(job.at("kind"), "rebuild_search");
    EXPECT_EQ(job.at("stage"), "ready");
    EXPECT_EQ(data_of("cancel_job", envelope(id)), job);  // a final job is answered unchanged
    const auto again = call("retry_job", envelope(id));
    EXPECT_EQ(code_of(again), code::job_not_retryable);
    EXPECT_EQ(message_of(again), "Задача уже завершена");
    EXPECT_EQ(data_of("clear_job_artifacts", envelope(id)).at("job_id"), id);
}

TEST_F(CommandsTest, WhileWritesAreStoppedJobsAreReadButNotChanged) {
    const std::string id = data_of("rebuild_search", envelope(nullptr));
    wait_finished(id);
    {
        auto guard = library_->ensure_writable();
        ASSERT_TRUE(guard);
        guard->set_core_update_prepared();
    }
    EXPECT_EQ(data_of("get_job", envelope(id)).at("job_id"), id);
    EXPECT_EQ(data_of("list_jobs", envelope({{"limit", 5}})).at("items").size(), 1u);
    EXPECT_EQ(code_of(call("cancel_job", envelope(id))), code::core_update_prepared);
    EXPECT_EQ(code_of(call("rebuild_search", envelope(nullptr))), code::core_update_prepared);
    library_->resume_writes();
}

TEST_F(CommandsTest, AnImportChecksItsOwnVersionThenTakesItsSelectionOnce) {
    const json versioned = {{"api_version", 2}, {"source_selection_id", "x"}, {"encoding", "auto"}};
    EXPECT_EQ(code_of(call("start_import", versioned)), code::unsupported_api_version);

    backend->set_scripts({entries_script(2)});
    const std::string selection = select(write_source("words.dsl"));
    const json request = {
        {"api_version", 1}, {"source_selection_id", selection}, {"encoding", "auto"}};
    const std::string job = data_of("start_import", request);
    EXPECT_EQ(wait_finished(job).snapshot.stage, records::JobStage::ready);
    const auto used = call("start_import", request);
    EXPECT_EQ(code_of(used), code::source_selection_expired);
    EXPECT_EQ(message_of(used), "Выберите исходные файлы повторно");
}

}  // namespace
}  // namespace wordmere::commands::testing
