/*
 * Pins, byte for byte, what the core and a worker process exchange: the JSON of start bodies, the
 * worker's command line, the numbering of artifacts and the rewriting of errors a worker sends.
 * The start body tests turn a struct into a JSON value and then into frame text through one
 * helper, so key order and escaping are part of what is compared. The ordinal test carries one
 * counter through refusals and successes, since the check both reads and advances it. The error
 * tests vary the sent code and a final flag that says whether the run was being cancelled.
 */
#include <gtest/gtest.h>

#include "wordmere/contracts/wire/frames.hpp"
#include "wordmere/contracts/wire/start_bodies.hpp"
#include "wordmere/contracts/wire/worker_rules.hpp"

namespace wordmere::contracts::wire {
namespace {

// The frame writer appends to its output argument, so each call starts from a fresh string.
// Comparing text and not JSON values is what makes a change of key order fail.
std::string wire(const nlohmann::json& value) {
    std::string out;
    frame_json_write_value(value, out);
    return out;
}

TEST(StartBodies, ImportBodyComesOutInKeyOrder) {
    ImportStartBody body;
    body.main = NativePathV1::from_path("/src/main.dsl");
    // Paths travel as base64 of their raw bytes, so a name that is not valid UTF-8 can still be
    // put in JSON. The short paths of the export test are easy to check by hand: "/p" is the bytes
    // 2F 70, which encode as "L3A=".
    body.job_root = NativePathV1::from_path("/jobs/.worker-outbox-abc123");
    body.scratch_dir = NativePathV1::from_path("/jobs/scratch");
    EXPECT_EQ(
        wire(body.to_json_value()),
        R"({"attachments":[],"job_root":{"encoding":"unix_bytes","value":"L2pvYnMvLndvcmtlci1vdXRib3gtYWJjMTIz"},)"
        R"("main":{"encoding":"unix_bytes","value":"L3NyYy9tYWluLmRzbA=="},"options":{"encoding":"auto"},)"
        R"("scratch_dir":{"encoding":"unix_bytes","value":"L2pvYnMvc2NyYXRjaA=="}})");
    body.archive_member = "inner/словарь.dsl";
    body.attachments = {NativePathV1::from_path("/src/a.ann")};
    // A manual label changes the shape of the value: the string "auto" gives way to an object with
    // the key "manual".
    body.options.encoding = EncodingChoice::with_label("cp1251");
    const auto text = wire(body.to_json_value());
    EXPECT_TRUE(text.starts_with(R"({"archive_member":"inner/словарь.dsl","attachments":[{)"))
        << text;
    EXPECT_NE(text.find(R"("options":{"encoding":{"manual":"cp1251"}})"), std::string::npos)
        << text;
}

TEST(StartBodies, ExportBodyAlwaysHasItsFiveMembers) {
    // The members are initialised in declaration order, package first, but come out in key order,
    // so content_sha256 leads the text.
    ExportStartBody body{NativePathV1::from_path("/p"), "d1", "v1", std::string(64, 'a'),
                         NativePathV1::from_path("/o")};
    EXPECT_EQ(wire(body.to_json_value()),
              R"({"content_sha256":")" + std::string(64, 'a') +
                  R"(","dictionary_id":"d1","dictionary_version":"v1",)"
                  R"("output":{"encoding":"unix_bytes","value":"L28="},)"
                  R"("package":{"encoding":"unix_bytes","value":"L3A="}})");
}

TEST(WorkerCommand, PutsTheIdentityArgumentsInOrder) {
    auto command = new_worker_command("/modules/v/payload/worker");
    push_worker_identity_args(command, "job", "nonce");
    // The identity arguments end with the flag --module-root and no value. The caller has to
    // append the module root as the very next argument, or the flag would take whatever follows
    // it.
    command.args.emplace_back("/modules/v");
    EXPECT_EQ(command.argv(),
              (std::vector<std::string>{"/modules/v/payload/worker", "--job", "job", "--nonce",
                                        "nonce", "--module-root", "/modules/v"}));
}

TEST(ArtifactOrdinal, CountsFromOneInCanonicalText) {
    std::uint64_t counter = 0;
    OutboxRefV1 ref;
    // With the counter at 0 the one accepted text is "1". "0" and "2" are the wrong number; "01",
    // "+1" and " 1" could be read as 1 but are not its canonical spelling. A refusal must leave
    // the counter alone, so the right ordinal still passes afterwards.
    for (const char* bad : {"0", "2", "01", "+1", " 1", ""}) {
        ref.ordinal = bad;
        const auto r = check_artifact_ordinal(counter, ref);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().to_text(), "worker_sequence_invalid: Нарушен порядок batch");
        EXPECT_EQ(counter, 0u);
    }
    ref.ordinal = "1";
    EXPECT_TRUE(check_artifact_ordinal(counter, ref).has_value());
    ref.ordinal = "2";
    EXPECT_TRUE(check_artifact_ordinal(counter, ref).has_value());
    EXPECT_EQ(counter, 2u);
    // At the top of the range there is no next ordinal, and adding one would wrap to 0. This has
    // its own message, distinct from the one for a wrong order.
    counter = UINT64_MAX;
    const auto r = check_artifact_ordinal(counter, ref);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Исчерпан ordinal");
}

TEST(WorkerError, KeepsTheWorkersOwnCodeForItsOwnRun) {
    auto sent = model::AppError::make("dsl_syntax_error", "Ошибка в строке 3");
    sent.retryable = true;
    // The job id a worker claims is not kept: the result carries the id of the run it was read
    // from.
    sent.job_id = "another-job";
    sent.details = nlohmann::json{{"line", 3}};
    const auto e = worker_error_for_run(sent, "this-job", false);
    EXPECT_EQ(e.code, "dsl_syntax_error");
    EXPECT_EQ(e.message, "Ошибка в строке 3");
    EXPECT_TRUE(e.retryable);
    EXPECT_EQ(e.job_id, "this-job");
    EXPECT_EQ(e.details.value(), nlohmann::json({{"line", 3}}));
}

TEST(WorkerError, CannotPoseAsTheCore) {
    // Two kinds of code are replaced by worker_failed: well-formed ones reserved for the core, and
    // malformed ones, with a capital, a hyphen, a non-ASCII letter, a leading underscore or no
    // text. The message survives, retryable is cleared, and the sent code is kept under
    // details.worker_code for diagnosis.
    for (const char* code :
         {"cancelled", "disk_full", "core_profile_closed", "module_plan_stale", "worker_exited",
          "trust_revision_stale", "invalid_data", "Bad", "a-b", "", "x\u00e9", "_x"}) {
        auto sent = model::AppError::make(code, "сообщение");
        sent.retryable = true;
        const auto e = worker_error_for_run(sent, "this-job", false);
        EXPECT_EQ(e.code, model::code::worker_failed) << code;
        EXPECT_EQ(e.message, "сообщение");
        EXPECT_FALSE(e.retryable);
        EXPECT_EQ(e.job_id, "this-job");
        EXPECT_EQ(e.details.value(), nlohmann::json({{"worker_code", code}})) << code;
    }
    // The length limit is inclusive: 64 characters pass, 65 do not.
    EXPECT_EQ(
        worker_error_for_run(model::AppError::make(std::string(65, 'a'), "m"), "j", false).code,
        model::code::worker_failed);
    EXPECT_EQ(
        worker_error_for_run(model::AppError::make(std::string(64, 'a'), "m"), "j", false).code,
        std::string(64, 'a'));
}

TEST(WorkerError, DropsOversizedDetails) {
    auto sent = model::AppError::make("dsl_error", "m");
    // Details that are too large are dropped whole, not cut, so the result has null and no partial
    // JSON.
    sent.details = nlohmann::json{{"blob", std::string(70000, 'x')}};
    EXPECT_TRUE(worker_error_for_run(sent, "j", false).details.is_null());
}

TEST(WorkerError, AfterACancelTheWorkersOwnErrorStaysAndOnlyItsConfirmationIsCancelled) {
    auto own = model::AppError::make("dsl_error", "Ошибка в строке 3");
    own.details = nlohmann::json{{"line", 3}};
    const auto kept = worker_error_for_run(own, "j", true);
    EXPECT_EQ(kept.code, "dsl_error");
    EXPECT_EQ(kept.message, "Ошибка в строке 3");
    EXPECT_EQ(kept.details.value(), nlohmann::json({{"line", 3}}));
    EXPECT_EQ(kept.job_id, "j");

    // A reserved code other than the confirmation is still refused.
    const auto posing = worker_error_for_run(model::AppError::make("disk_full", "m"), "j", true);
    EXPECT_EQ(posing.code, model::code::worker_failed);

    // The same code is refused when no cancel was under way. Here it is accepted, but the worker's
    // message and details give way to the core's fixed text and null.
    auto confirmation = model::AppError::make("cancelled", "остановлено worker");
    confirmation.details = nlohmann::json{{"x", 1}};
    const auto cancelled = worker_error_for_run(confirmation, "j", true);
    EXPECT_EQ(cancelled.code, model::code::cancelled);
    EXPECT_EQ(cancelled.message, "Операция отменена");
    EXPECT_EQ(cancelled.job_id, "j");
    EXPECT_TRUE(cancelled.details.is_null());
}

}  // namespace
}  // namespace wordmere::contracts::wire
