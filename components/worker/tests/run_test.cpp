// Whole worker runs against the test worker: launch, supervision, time-outs, cancellation,
// standard error and teardown.

#include <fcntl.h>

#include <thread>

#include <gtest/gtest.h>

#include "wordmere/base/random.hpp"
#include "wordmere/model/codes/worker.hpp"
#include "wordmere/worker/frames.hpp"
#include "worker_fixture.hpp"

namespace wordmere::worker {
namespace {

using namespace test;

// Counts only lines that end in a newline: "a\nb" gives just "a", and an empty text gives nothing.
// A last argument that the worker had not finished writing would therefore show up as a wrong
// count.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return out;
}

// Gives bare names of one level in no set order, so callers compare a single name at most or look
// at each name on its own. A folder that does not exist throws.
std::vector<std::filesystem::path> listing(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename());
    return out;
}

// Runs an import with the short limits unless told otherwise, so that tests which wait for a
// time-out end soon. Passing {} for the limits selects the defaults of WorkerLimits instead. The
// token is taken by value, yet its copies share their state: a test below cancels through another
// copy while the run goes on.
Result<ImportSummary> import(const TestModule& module, const JobFolder& job,
                             model::ImportSink& sink, WorkerLimits limits = quick_limits(),
                             CancelToken cancel = {}) {
    return run_import_worker(module.launch(limits), job.source(), ImportOptions{}, sink, cancel);
}

TEST(ImportRun, DeliversTheOutboxAndLeavesOnlyTheJobFolder) {
    TestModule module("import", {{"WORDMERE_TEST_ENTRIES", "300"}});
    JobFolder job;
    RecordingSink sink;
    auto summary = import(module, job, sink, {});
    ASSERT_TRUE(summary.has_value()) << summary.error().to_text();
    EXPECT_EQ(*summary, (ImportSummary{300, 1, 0}));
    ASSERT_EQ(sink.entries.size(), 300u);
    // The worker numbers its headwords from 1, so the first and the last together with the count
    // show that the batches arrived in order and complete.
    EXPECT_EQ(sink.entries.front(), "слово1");
    EXPECT_EQ(sink.entries.back(), "слово300");
    EXPECT_EQ(sink.titles, std::vector<std::string>{"Тест"});
    EXPECT_EQ(sink.resources.at("img/1.png"), "resource 1");
    // The outbox is gone, the job folder stays with its scratch folder, and a successful run
    // leaves no stderr file.
    EXPECT_EQ(listing(job.dir.path()), std::vector<std::filesystem::path>{"scratch"});
    EXPECT_TRUE(listing(job.scratch()).empty());
}

TEST(ImportRun, TheWorkerGetsItsSixArgumentsAndInspectionTwoMore) {
    JobFolder job;
    // In the scratch folder, which both kinds of run may write.
    const auto args_file = job.source().scratch_dir / "args";
    std::filesystem::create_directories(job.source().scratch_dir);
    TestModule module("import", {{"WORDMERE_TEST_ARGS_FILE", args_file.string()}});
    RecordingSink sink;
    ASSERT_TRUE(import(module, job, sink).has_value());
    const auto args = lines_of(read_file(args_file));
    // Three pairs of a name and a value. The job and the nonce are separate random UUIDs, so
    // neither can stand in for the other.
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "--job");
    EXPECT_TRUE(base::is_uuid_v4_text(args[1]));
    EXPECT_EQ(args[2], "--nonce");
    EXPECT_TRUE(base::is_uuid_v4_text(args[3]));
    EXPECT_NE(args[1], args[3]);
    EXPECT_EQ(args[4], "--module-root");
    EXPECT_EQ(args[5], module.folder().string());

    auto list = run_inspect_worker(module.launch(quick_limits()), job.source(), ImportOptions{},
                                   CancelToken{});
    ASSERT_TRUE(list.has_value()) << list.error().to_text();
    EXPECT_EQ(*list, (std::vector<std::string>{"first.dsl", "second.dsl"}));
    // The inspection writes the same file anew; had it appended to the import's six lines, there
    // would be fourteen here instead of eight.
    const auto inspect = lines_of(read_file(args_file));
    ASSERT_EQ(inspect.size(), 8u);
    EXPECT_EQ(inspect[6], "--operation");
    EXPECT_EQ(inspect[7], "inspect_archive");
}

TEST(ImportRun, EveryOtherDescriptorIsClosedInTheWorker) {
    // A descriptor of ours without close-on-exec must not reach the worker.
    base::UniqueFd leaky(::open("/dev/null", O_RDONLY));
    // If the open had failed there would be nothing to leak and the check below would pass without
    // proving anything.
    ASSERT_TRUE(leaky);
    JobFolder job;
    TestModule module("import", {{"WORDMERE_TEST_FDS_FILE", (job.scratch() / "fds").string()}});
    RecordingSink sink;
    ASSERT_TRUE(import(module, job, sink).has_value());
    // What remains is standard input, output and error.
    EXPECT_EQ(lines_of(read_file(job.scratch() / "fds")),
              (std::vector<std::string>{"0", "1", "2"}));
}

// One way for a worker to go wrong. The scenario tells the test worker what to do, the name only
// labels a failed check, and the code and message are both compared with the run's error.
struct FailureCase {
    const char* name;
    const char* scenario;
    std::string_view code;
    const char* message;
};

// Time-outs, broken output and protocol errors each get a code from the host. The one exception is
// the worker that reports its own failure: "source_broken" and its message must pass through
// unchanged.
TEST(ImportRun, EndsWithTheFailureOfWhatTheWorkerDid) {
    const FailureCase cases[] = {
        {"writes nothing", "silent", model::code::worker_handshake_timeout,
         "Worker не ответил на handshake"},
        {"says hello and falls silent", "hello_silent", model::code::worker_heartbeat_timeout,
         "Worker перестал отвечать"},
        {"writes garbage", "garbage", model::code::worker_invalid_json,
         "Мусор в управляющем канале worker"},
        {"ends inside a frame", "unfinished", model::code::worker_invalid_json,
         "Незавершённый frame worker"},
        {"exits at once", "exit", model::code::worker_exited, "Worker завершился без результата"},
        {"sends an error first", "error_first", model::code::worker_handshake_invalid,
         "Ожидался hello"},
        {"names another nonce", "wrong_nonce", model::code::worker_handshake_invalid,
         "Worker не соответствует закреплённому модулю"},
        {"sends an unknown message", "unknown_message", model::code::worker_protocol_invalid,
         "Неизвестное сообщение worker"},
        {"reports its own failure", "stderr_fail", "source_broken", "Источник повреждён"},
        {"never reads its input", "never_reads", model::code::worker_input_timeout,
         "Worker не принимает сообщения"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Module, job folder and sink are new for each case, so what one failed run leaves behind
        // cannot affect the next.
        TestModule module(c.scenario);
        JobFolder job;
        RecordingSink sink;
        auto r = import(module, job, sink);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
    }
}

TEST(ImportRun, ASilentWorkerFailsTheHandshakeAfterFiveSeconds) {
    TestModule module("silent");
    JobFolder job;
    RecordingSink sink;
    const auto started = Clock::now();
    // The empty limits select the defaults, which is what makes the wait five seconds here and not
    // the shorter one of quick_limits.
    auto r = import(module, job, sink, {});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::worker_handshake_timeout);
    // Only the lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(Clock::now() - started, 5s);
}

TEST(ImportRun, HeartbeatsKeepAWorkerAliveBeyondItsTimeout) {
    // A heartbeat before the hello is accepted, and beats every 100 ms keep a run with a 400 ms
    // heartbeat limit alive for over a second.
    TestModule module("heartbeats",
                      {{"WORDMERE_TEST_BEAT_MS", "100"}, {"WORDMERE_TEST_RUN_MS", "1200"}});
    JobFolder job;
    RecordingSink sink;
    // The second limit is the heartbeat's and the third the grace after a cancel. The worker runs
    // for 1200 ms, three times the heartbeat limit, so without its beats the run would have ended
    // early; at 100 ms apart, a few late beats do no harm.
    auto r = import(module, job, sink, WorkerLimits{1s, 400ms, 200ms});
    ASSERT_TRUE(r.has_value()) << r.error().to_text();
    TestModule early("heartbeat_first");
    // Uses the same job folder and sink again, which also shows that a finished run leaves the
    // folder fit for another.
    EXPECT_TRUE(import(early, job, sink).has_value());
}

TEST(ImportRun, TheCoresOwnSlownessIsNotTheWorkersSilence) {
    // Eight batches announced at once, each taking the sink 300 ms: the reading thread waits for
    // room in the channel for longer than the 800 ms heartbeat limit, with the worker's
    // heartbeats unread behind the batches.
    struct SlowSink final : RecordingSink {
        // Sleeps before it records, which holds up whoever delivers the entry. With one entry in
        // each of the eight batches the sink takes at least 2.4 seconds in all, three times the
        // heartbeat limit, so counting that time as the worker's silence would fail the run.
        model::Result<void> entry(model::ImportedEntry e) override {
            std::this_thread::sleep_for(300ms);
            return RecordingSink::entry(std::move(e));
        }
    };
    TestModule module("flood", {{"WORDMERE_TEST_BATCHES", "8"}});
    JobFolder job;
    SlowSink sink;
    auto r = import(module, job, sink);
    ASSERT_TRUE(r.has_value()) << r.error().to_text();
    EXPECT_EQ(*r, (ImportSummary{8, 0, 0}));
    EXPECT_EQ(sink.entries.size(), 8u);
}

TEST(ImportRun, ACancelledTokenStartsNoProcess) {
    JobFolder job;
    TestModule module("import", {{"WORDMERE_TEST_ARGS_FILE", (job.dir / "args").string()}});
    RecordingSink sink;
    CancelToken cancel;
    // Cancelled before the run is asked for, so the verdict has to come from a check ahead of the
    // launch and not from a message to a worker.
    cancel.cancel();
    auto r = import(module, job, sink, quick_limits(), cancel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::cancelled);
    EXPECT_FALSE(std::filesystem::exists(job.dir / "args"));
}

TEST(ImportRun, CancellationIsSentOnceAndEnforcedAfterTheGrace) {
    struct Case {
        const char* scenario;
        std::string_view code;
        const char* message;
    };
    const Case cases[] = {
        // Still beating after the grace: the host's own verdict.
        {"ignore_cancel", model::code::cancelled, "Worker принудительно остановлен после отмены"},
        // An error of its own in answer ends the run with that error, not with "cancelled".
        {"answer_cancel", "import_stopped", "Импорт остановлен на строке 7"},
        // Confirming the cancel is the one reserved code a worker may answer with.
        {"confirm_cancel", model::code::cancelled, "Операция отменена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // Written in the scratch folder, which the confined worker may write.
        JobFolder job;
        // The worker keeps the number of cancels it has received in this file: "0" once it reads
        // its input, then "1" after the first.
        TestModule module(c.scenario,
                          {{"WORDMERE_TEST_CANCELS_FILE", (job.scratch() / "cancels").string()}});
        RecordingSink sink;
        CancelToken cancel;
        // Cancelled once the worker reads its frames: a cancel before the start starts nothing.
        std::thread canceller([cancel, file = job.scratch() / "cancels"] {
            // Waits up to 3000 times 10 ms, about thirty seconds, and then cancels anyway, so a
            // worker that never reports cannot leave this thread waiting for good.
            for (int i = 0; i < 3000 && read_file(file) != "0"; ++i)
                std::this_thread::sleep_for(10ms);
            cancel.cancel();
        });
        // A grace long enough for several passes of the loop, each of which could send again.
        auto r = import(module, job, sink, WorkerLimits{2s, 2s, 600ms}, cancel);
        // Joined before any assertion, because a failed ASSERT returns from the test, and
        // destroying a thread that is still joinable ends the whole program.
        canceller.join();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
        // Exactly one cancel reached the worker, even where it went on running through the whole
        // grace.
        EXPECT_EQ(read_file(job.scratch() / "cancels"), "1");
    }
}

// Holds its first entry until the worker that wrote it is dead, so that the host answers a
// batch of a worker that no longer reads.
class OutlivingSink : public RecordingSink {
  public:
    explicit OutlivingSink(std::filesystem::path self_file) : self_file_(std::move(self_file)) {}
    // Waits only while nothing has been recorded yet; the call to the base class adds the entry,
    // so later ones pass straight through. process_gone gives the worker about two seconds to die
    // and accepts a zombie. A run that delivers no entry never gets to this wait.
    model::Result<void> entry(model::ImportedEntry e) override {
        if (entries.empty()) {
            const auto self = read_file(self_file_);
            // The worker's file begins with its process name, up to the first newline.
            EXPECT_TRUE(process_gone(self.substr(0, self.find('\n'))));
        }
        return RecordingSink::entry(std::move(e));
    }

  private:
    std::filesystem::path self_file_;
};

TEST(ImportRun, AWorkerKilledAnywhereFailsAsTheWorker) {
    struct Case {
        const char* point;
        std::string_view code;
        const char* message;
    };
    const Case cases[] = {
        {"after_hello", model::code::worker_exited, "Worker завершился без результата"},
        {"inside_a_batch_file", model::code::worker_exited, "Worker завершился без результата"},
        {"while_its_batch_is_read", model::code::worker_exited, "Worker завершился без результата"},
        // Its output ends inside a frame, which the frame reader names as such.
        {"inside_a_frame", model::code::worker_invalid_json, "Незавершённый frame worker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        JobFolder job;
        // The first variable picks the point at which the worker dies, the second makes it leave
        // its process name for the sink. That file is in the scratch folder, where a confined
        // worker may write.
        TestModule module("dies", {{"WORDMERE_TEST_DIE", c.point},
                                   {"WORDMERE_TEST_SELF_FILE", (job.scratch() / "self").string()}});
        OutlivingSink sink(job.scratch() / "self");
        auto r = import(module, job, sink);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
        EXPECT_EQ(r.error().message, c.message);
        // Whatever the point of death, the outbox folder must be removed. The scratch folder may
        // stay, so the names are checked by their prefix and the listing is not compared as a
        // whole.
        for (const auto& name : listing(job.dir.path()))
            EXPECT_FALSE(name.string().starts_with(".worker-outbox-")) << name;
    }
}

TEST(ImportRun, AFailedRunKeepsTheLastBytesOfStandardError) {
    TestModule module("stderr_fail");
    JobFolder job;
    RecordingSink sink;
    ASSERT_FALSE(import(module, job, sink).has_value());
    const auto scratch = listing(job.source().scratch_dir);
    // The one file left is the saved standard error. Its name has a part that the test cannot know
    // in advance, so only the beginning and the ending are checked.
    ASSERT_EQ(scratch.size(), 1u);
    const auto name = scratch[0].string();
    EXPECT_TRUE(name.starts_with("worker-") && name.ends_with(".stderr")) << name;
    const auto tail = read_file(job.source().scratch_dir / name);
    std::string expected;
    // The worker writes 20000 bytes in which byte i is the letter 'a' + i % 26, and only the end
    // is kept. The last byte, for example, has i = 19999 and 19999 % 26 = 5, so it is an "f". A
    // tail shifted by a single byte would differ in every letter. The start is computed unsigned,
    // so kStderrTailBytes must not exceed 20000.
    for (std::size_t i = 20000 - kStderrTailBytes; i < 20000; ++i)
        expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(tail, expected);
}

TEST(ImportRun, AGrandchildHoldingTheOutputEndsWithTheRun) {
    JobFolder job;
    TestModule module("grandchild", {{"WORDMERE_TEST_PIDFILE", (job.scratch() / "pid").string()}});
    RecordingSink sink;
    auto r = import(module, job, sink);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::worker_heartbeat_timeout);
    // Allows a short wait for the grandchild to be reaped, unlike the next test, which looks once.
    EXPECT_TRUE(process_gone(read_file(job.scratch() / "pid")));
}

TEST(ImportRun, AGrandchildThatDetachedIsGoneWhenTheRunReturns) {
    // A new session and a double fork: out of the worker's group and no longer its descendant
    // by parentage, it still ends with the run, and the run waits for it. No waiting here.
    JobFolder job;
    TestModule module("grandchild_escapes",
                      {{"WORDMERE_TEST_PIDFILE", (job.scratch() / "pid").string()}});
    RecordingSink sink;
    auto r = import(module, job, sink);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::worker_heartbeat_timeout);
    // A single lookup without a retry. Since find_process also finds a process that is dead but
    // unreaped, this asks for more than process_gone does: the run may return only after the
    // grandchild has been cleared away.
    EXPECT_EQ(find_process(read_file(job.scratch() / "pid")), -1);
}

TEST(ImportRun, TheEntrypointMustLieInsideTheModule) {
    TempDir outside;
    // A real file that may be executed, so the link to it can be refused only for where it leads
    // and not because it is missing or cannot run.
    write_file(outside / "tool", "#!/bin/sh\n");
    std::filesystem::permissions(outside / "tool", std::filesystem::perms::owner_all);
    // The setup changes the launch after the module has made it. It is a std::function because one
    // of the cases captures the outside folder, which a plain function pointer could not hold.
    struct Case {
        const char* name;
        std::function<void(TestModule&, WorkerLaunch&)> setup;
        std::string_view code;
    };
    const Case cases[] = {
        {"climbs out", [](TestModule&, WorkerLaunch& l) { l.entrypoint = "../../etc/passwd"; },
         model::code::worker_entrypoint_invalid},
        {"links out",
         [&](TestModule& m, WorkerLaunch& l) {
             // The link itself lies in the payload and its path looks harmless; only following it
             // shows that the program is outside the module.
             std::filesystem::create_symlink(outside / "tool", m.folder() / "payload/link");
             l.entrypoint = "payload/link";
         },
         model::code::worker_entrypoint_invalid},
        {"is missing", [](TestModule&, WorkerLaunch& l) { l.entrypoint = "payload/none"; },
         model::code::file_not_found},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new module each time, since one case adds a link to its folder. A path that leads
        // outside is an invalid entrypoint, while one that stays inside but names nothing is
        // reported as a missing file.
        TestModule module("import");
        auto launch = module.launch(quick_limits());
        c.setup(module, launch);
        JobFolder job;
        RecordingSink sink;
        auto r = run_import_worker(launch, job.source(), ImportOptions{}, sink, CancelToken{});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().code, c.code);
    }
}

TEST(ImportRun, AScratchFolderWithoutParentIsRefusedFirst) {
    TestModule module("import");
    records::StoredSource source;
    source.main = "/a.dsl";
    // The root has no folder above it, so no job folder can be derived from it. That has to be
    // noticed before a process is started or anything is written.
    source.scratch_dir = "/";
    RecordingSink sink;
    auto r = run_import_worker(module.launch(), source, ImportOptions{}, sink, CancelToken{});
    ASSERT_FALSE(r.has_value());
    // The full text is compared, so a failure over the source path above would not pass for this
    // one.
    EXPECT_EQ(r.error().to_text(), "worker_grant_invalid: Не задан каталог задачи");
}

TEST(ImportRun, TwoRunsAtOnceShareNothing) {
    TestModule module("import", {{"WORDMERE_TEST_ENTRIES", "200"}});
    JobFolder a;
    JobFolder b;
    RecordingSink sink_a;
    RecordingSink sink_b;
    // Begins as an error only because a result must hold something; the other thread replaces it,
    // and it is not read until after the join.
    Result<ImportSummary> ra = std::unexpected(AppError{});
    // The thread works on this test's locals by reference, so it has to be joined before any
    // assertion can leave the function. Meanwhile the second run goes on in the main thread, with
    // the same module but a job folder and sink of its own.
    std::thread other([&] { ra = import(module, a, sink_a, {}); });
    auto rb = import(module, b, sink_b, {});
    other.join();
    ASSERT_TRUE(ra.has_value()) << ra.error().to_text();
    ASSERT_TRUE(rb.has_value()) << rb.error().to_text();
    // Both runs read from the same module, so their entries must agree in content and order; an
    // entry that was lost or went to the wrong sink would make the lists differ.
    EXPECT_EQ(sink_a.entries, sink_b.entries);
}

}  // namespace
}  // namespace wordmere::worker
