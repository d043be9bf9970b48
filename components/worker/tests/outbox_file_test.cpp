/*
 * Tests the checks an outbox file passes before its content is used. is_valid_outbox_name is tried
 * on names alone; open_outbox_artifact takes a folder and a reference, and gives back an open
 * descriptor or an error. The tests write real files, describe them with ref_for, and then spoil
 * one property at a time to see which error results. They also fix the order of the checks:
 * cancellation and the canary budget both come before the name.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "wordmere/worker/outbox.hpp"

namespace wordmere::worker {
using namespace contracts::wire;
namespace {

using test::sha256_hex;
using test::TempDir;
using test::write_file;

// Describes `content`, whether or not a file holds it, so a test can pair a correct reference with
// a link, a folder or a missing file.
OutboxRefV1 ref_for(std::string name, std::string_view content, std::string type = "records") {
    return OutboxRefV1{std::move(name), content.size(), sha256_hex(content), "1", std::move(type)};
}

// Reads from the descriptor's current position without seeking, so a descriptor left at the end
// after hashing would give an empty string.
std::string read_fd(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

TEST(OutboxName, FollowsTheNameRule) {
    const std::string longest =
        std::string(100, 'a') + "Z09._-" + std::string(22, 'b');  // 128 bytes
    ASSERT_EQ(longest.size(), 128u);
    EXPECT_TRUE(is_valid_outbox_name(longest));
    EXPECT_TRUE(is_valid_outbox_name("batch-1.jsonl"));
    // Only "." and ".." are reserved; a name of three dots is an ordinary one.
    EXPECT_TRUE(is_valid_outbox_name("..."));
    // The explicit length keeps the NUL inside "a\0b"; without it the string would end at "a",
    // which breaks no rule. The last name is one letter outside ASCII.
    for (const std::string& bad :
         {std::string(""), std::string(129, 'a'), std::string("a/b"), std::string("a\\b"),
          std::string("c:x"), std::string("a b"), std::string("."), std::string(".."),
          std::string("a\0b", 3), std::string("\xd1\x8f")}) {
        EXPECT_FALSE(is_valid_outbox_name(bad)) << bad;
    }
}

TEST(VerifyOutboxFile, GivesTheCheckedDescriptorAtItsStart) {
    TempDir dir;
    const std::string content = "line one\nline two\n";
    write_file(dir / "batch-1", content);
    model::CancelToken cancel;
    auto file = open_outbox_artifact(dir.path(), ref_for("batch-1", content), cancel);
    ASSERT_TRUE(file.has_value()) << file.error().to_text();
    EXPECT_EQ(file->path, dir / "batch-1");
    EXPECT_EQ(file->bytes, content.size());
    // The bytes come from the descriptor that was hashed, whatever the name points at later.
    std::filesystem::remove(dir / "batch-1");
    // The old name was removed first, so this makes a new file, and the open descriptor stays on
    // the old one.
    write_file(dir / "batch-1", "swapped");
    EXPECT_EQ(read_fd(file->fd.get()), content);
}

TEST(VerifyOutboxFile, RefusesWhatIsNotTheDeclaredRegularFile) {
    TempDir dir;
    const std::string content = "abc";
    write_file(dir / "real", content);
    std::filesystem::create_symlink(dir / "real", dir / "link");
    // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so such
    // an open would hang the test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "sub");
    model::CancelToken cancel;
    const char* bad_path = "worker_outbox_invalid: Некорректный путь outbox";
    const char* bad_hash = "worker_outbox_hash: Неверный хеш outbox";
    struct Case {
        OutboxRefV1 ref;
        const char* error;
    };
    auto wrong_digest = ref_for("real", content);
    // A well-formed digest of other bytes, so the comparison fails and not the format.
    wrong_digest.sha256 = sha256_hex("abd");
    // The right digest in capitals is refused too: the comparison is by exact text, in lower case.
    auto upper = ref_for("real", content);
    for (auto& c : upper.sha256)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Four bytes are declared for a file of three. A wrong size is reported as a bad path, not as
    // a bad hash.
    auto wrong_size = ref_for("real", content);
    wrong_size.bytes = 4;
    const Case cases[] = {
        {ref_for("link", content), bad_path},
        {ref_for("fifo", ""), bad_path},
        {ref_for("sub", ""), bad_path},
        {ref_for("../real", content), bad_path},
        {ref_for("", content), bad_path},
        {wrong_size, bad_path},
        {wrong_digest, bad_hash},
        {upper, bad_hash},
        {ref_for("missing", content),
         "file_not_found: Не удалось прочитать или записать локальные данные"},
    };
    for (const auto& c : cases) {
        const auto r = open_outbox_artifact(dir.path(), c.ref, cancel);
        ASSERT_FALSE(r.has_value()) << c.ref.path;
        EXPECT_EQ(r.error().to_text(), c.error) << c.ref.path;
    }
}

TEST(VerifyOutboxFile, TestsCancellationFirst) {
    TempDir dir;
    model::CancelToken cancel;
    cancel.cancel();
    // The name is invalid as well, so getting the cancellation error shows which check comes
    // first.
    const auto r = open_outbox_artifact(dir.path(), ref_for("../bad", "x"), cancel);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, model::code::cancelled);
}

TEST(VerifyOutboxFile, ChargesEveryArtifactToTheCanaryBudget) {
    TempDir dir;
    const std::string content(1000, 'r');
    write_file(dir / "a", content);
    model::CancelToken cancel;
    // Opening the same file twice is charged twice: 2500 less 1000 and 1000 leaves 500, too little
    // for a third.
    CanaryBudget budget{2500};
    EXPECT_TRUE(
        open_outbox_artifact(dir.path(), ref_for("a", content), cancel, &budget).has_value());
    EXPECT_TRUE(
        open_outbox_artifact(dir.path(), ref_for("a", content), cancel, &budget).has_value());
    EXPECT_EQ(budget.remaining, 500u);
    // Over what remains: refused before the name is even looked at.
    const auto r =
        open_outbox_artifact(dir.path(), ref_for("../bad name", content), cancel, &budget);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_text(), "worker_canary_failed: Артефакт canary превысил бюджет");
    // A refused artifact takes nothing from the budget.
    EXPECT_EQ(budget.remaining, 500u);

    // An artifact of exactly the whole budget is checked normally.
    TempDir big;
    const std::string full(kCanaryOutboxBudget, 'z');
    write_file(big / "full", full);
    // A default budget starts at kCanaryOutboxBudget, so a file of that size uses it up exactly.
    CanaryBudget fresh;
    EXPECT_TRUE(
        open_outbox_artifact(big.path(), ref_for("full", full), cancel, &fresh).has_value());
    EXPECT_EQ(fresh.remaining, 0u);
    CanaryBudget one_less{kCanaryOutboxBudget - 1};
    EXPECT_FALSE(
        open_outbox_artifact(big.path(), ref_for("full", full), cancel, &one_less).has_value());
}

}  // namespace
}  // namespace wordmere::worker
