// The DSL importer meeting a full disk, run through the Core's worker runtime as an import job
// runs it: the job folder (the outbox and scratch folder) lies on a small tmpfs, mounted in a
// mount namespace of a child of the test's own, and the run ends with the kit's "disk_full".

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fake_host.hpp"
#include "test_module.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/worker/launch.hpp"

namespace wordmere::import_dsl {
namespace {

namespace fs = std::filesystem;

// Writes the whole text to the file; false on any failure.
bool write_text(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A mount namespace of this process's own: root has the right; an ordinary user takes it in a
// user namespace of its own, as the same user. False when neither is possible here.
bool own_mount_namespace() {
    if (::geteuid() == 0) return ::unshare(CLONE_NEWNS) == 0;
    const auto uid = std::to_string(::getuid());
    const auto gid = std::to_string(::getgid());
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
           write_text("/proc/self/setgroups", "deny") &&
           write_text("/proc/self/uid_map", uid + " " + uid + " 1") &&
           write_text("/proc/self/gid_map", gid + " " + gid + " 1");
}

// In the child: the import onto a 64 KiB tmpfs. 0 when it ended as a full disk, 1 otherwise (the
// run's end on standard error), 77 when no tmpfs can be mounted here.
int import_onto_a_small_disk(const worker::WorkerLaunch& launch, const fs::path& main,
                             const fs::path& small) {
    if (!own_mount_namespace() ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
        std::perror("no tmpfs of the test's own");
        return 77;
    }
    records::StoredSource source;
    source.main = main;
    source.scratch_dir = small / "job" / "scratch";
    worker_kit::testing::Collected sink;
    auto r = worker::run_import_worker(launch, source, {}, sink, model::CancelToken{});
    if (r) {
        std::fprintf(stderr, "imported %llu entries onto 64 KiB\n",
                     static_cast<unsigned long long>(r->entries));
        return 1;
    }
    const auto& details = r.error().details;
    std::fprintf(stderr, "%s %s\n", r.error().to_text().c_str(),
                 details.is_null() ? "" : details.value().dump().c_str());
    // A worker's own code is kept beside the Core's worker_failed; its message is the user's.
    const bool full = r.error().code == model::code::worker_failed && !details.is_null() &&
                      details.value().value("worker_code", "") == model::code::disk_full &&
                      r.error().message == "Недостаточно места на диске";
    return full ? 0 : 1;
}

TEST(DslOnAFullDisk, TheRunSaysTheDiskIsFull) {
    const fs::path root = fs::temp_directory_path() / ("dsl-disk-full-" + *base::new_uuid_v4());
    fs::create_directories(root / "small");
    auto launch = worker_kit::testing::write_test_module(
        root / "module",
        {"xq.fenowl.import.dsl", "import_contract", {"import.dsl"}, WORDMERE_DSL_WORKER});
    // Some 400 KiB of records: far more than the disk holds.
    std::string dsl = "#NAME \"Большой\"\n#INDEX_LANGUAGE \"Russian\"\n";
    for (int i = 0; i < 2000; ++i) {
        dsl += "слово" + std::to_string(i) + "\n\t[m1]" + std::string(150, 'x') + " " +
               std::to_string(i) + "[/m]\n";
    }
    {
        std::ofstream out(root / "big.dsl", std::ios::binary);
        out << dsl;
    }

    const pid_t child = ::fork();
    if (child == 0) ::_exit(import_onto_a_small_disk(launch, root / "big.dsl", root / "small"));
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::remove_all(root);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no tmpfs can be mounted here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run's end is on standard error above";
}

}  // namespace
}  // namespace wordmere::import_dsl
