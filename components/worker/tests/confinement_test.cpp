// What a confined worker is refused, each time the kernel enforces it, and that a refusal is the
// worker's own failure with the refusal in its stderr file.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "wordmere/model/codes/worker.hpp"
#include "worker_fixture.hpp"

namespace wordmere::worker {
namespace {

using namespace test;

// A loopback TCP listener with a backlog, so that an allowed connection succeeds unaccepted.
struct Listener {
    base::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    int port = 0;
    Listener() {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
            ::listen(fd.get(), 8) != 0 ||
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            throw std::runtime_error("no loopback listener");
        }
        port = ntohs(at.sin_port);
    }
};

std::string stderr_file_of(const JobFolder& job) {
    for (const auto& e : std::filesystem::directory_iterator(job.source().scratch_dir)) {
        if (e.path().extension() == ".stderr") return read_file(e.path());
    }
    return {};
}

enum class Needs { landlock, network, root };

std::string gap(Needs needs) {
    const auto& support = confinement_support();
    switch (needs) {
        case Needs::landlock:
            return support.file_gap();
        case Needs::network:
            return support.network_gap();
        case Needs::root:
            return ::geteuid() == 0 ? std::string()
                                    : "only root can make a program that runs as another user";
    }
    return {};
}

struct Attempt {
    const char* name;
    const char* what;
    // An absolute path, a path relative to the module folder, or the listener's port ("").
    std::string target;
    Needs needs;
    const char* why;  // what the stderr file says refused it
};

void PrintTo(const Attempt& a, std::ostream* os) {
    *os << a.name;
}

// `id` as another user's setuid program, inside the module where the worker may execute it.
void make_setuid_id(const std::filesystem::path& at) {
    std::filesystem::copy_file("/usr/bin/id", at);
    if (::chown(at.c_str(), 65534, 65534) != 0 || ::chmod(at.c_str(), 04755) != 0) {
        throw std::runtime_error("cannot make the setuid program");
    }
}

class Refused : public ::testing::TestWithParam<Attempt> {};

TEST_P(Refused, AsTheWorkersOwnFailure) {
    const auto& a = GetParam();
    if (const auto missing = gap(a.needs); !missing.empty()) {
        GTEST_SKIP() << "workers run " << missing;
    }
    TempDir profile;  // a folder of the user's, as the profile is
    write_file(profile / "registry.sqlite", "the user's data");
    Listener listener;
    std::string target = a.target;
    if (target.empty()) target = std::to_string(listener.port);
    if (target.starts_with("profile/")) target = (profile / target.substr(8)).string();
    JobFolder job;
    std::filesystem::create_directories(job.source().scratch_dir);
    TestModule module("attempt",
                      {{"WORDMERE_TEST_ATTEMPT", a.what}, {"WORDMERE_TEST_TARGET", target}});
    if (std::string_view(a.what) == "setuid") make_setuid_id(module.folder() / target);
    RecordingSink sink;
    auto r = run_import_worker(module.launch(quick_limits()), job.source(), ImportOptions{}, sink,
                               CancelToken{});
    ASSERT_FALSE(r.has_value());
    // The worker's own failure, never the Core's: its code is kept beside.
    EXPECT_EQ(r.error().code, model::code::worker_failed);
    EXPECT_EQ(r.error().details.value().value("worker_code", ""), "permission_denied");
    const auto log = stderr_file_of(job);
    EXPECT_NE(log.find("refused: " + std::string(a.what)), std::string::npos) << log;
    EXPECT_NE(log.find(a.why), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Confinement, Refused,
    ::testing::Values(Attempt{"ReadingAFileOfTheProfile", "read", "profile/registry.sqlite",
                              Needs::landlock, "Permission denied"},
                      Attempt{"WritingOutsideItsFolders", "write", "profile/planted",
                              Needs::landlock, "Permission denied"},
                      Attempt{"WritingIntoItsModule", "write", "planted", Needs::landlock,
                              "Permission denied"},
                      Attempt{"ConnectingToALoopbackListener", "connect", "", Needs::network,
                              "Permission denied"},
                      Attempt{"RunningASetuidProgram", "setuid", "payload/id", Needs::root,
                              "ran as uid 0, not as its owner 65534"}),
    [](const ::testing::TestParamInfo<Attempt>& info) { return std::string(info.param.name); });

TEST(Confinement, UnconfinedTheSameWorkerIsAllowed) {
    // The refusals above come from the confinement, not from the test worker or the folders.
    UnconfinedWorkers unconfined;
    TempDir profile;
    write_file(profile / "registry.sqlite", "the user's data");
    JobFolder job;
    TestModule module("attempt",
                      {{"WORDMERE_TEST_ATTEMPT", "read"},
                       {"WORDMERE_TEST_TARGET", (profile / "registry.sqlite").string()}});
    RecordingSink sink;
    auto r = run_import_worker(module.launch(quick_limits()), job.source(), ImportOptions{}, sink,
                               CancelToken{});
    EXPECT_TRUE(r.has_value()) << r.error().to_text();
}

}  // namespace
}  // namespace wordmere::worker
