#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "wmmod_builder.hpp"
#include "wordmere/base/executor.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/zip_sources.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"
#include "zip_maker.hpp"

namespace wordmere::sources {
namespace {

namespace fs = std::filesystem;
namespace code = model::code;
using model::Result;
using storage::testing::TempFolder;
using testing::kCentralRecord;
using testing::kLocalHeader;
using testing::make_zip;
using testing::Member;
using testing::patch_declared_size;
using testing::patch_record;
using testing::read_zip;
using testing::ReadMember;

class ZipStagingTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directory(staging()); }
    fs::path staging() const { return dir_ / "staging"; }
    // Names in the staging folder.
    std::vector<std::string> staged_names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(staging()))
            names.push_back(e.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    Result<StagedArchive> stage(const fs::path& zip, std::optional<std::string> password = {}) {
        return stage_zip_source(zip, staging(), 0, password, closed_);
    }

    TempFolder dir_;
    SessionClosedFlag closed_{false};
};

TEST_F(ZipStagingTest, CopiesEveryFileEntryStoredUnderItsNormalisedName) {
    const std::string words(50'000, 'a');
    make_zip(dir_ / "user.zip", {{"dict/", ""},
                                 {"dict/words.dsl", words},
                                 {"folder\\words.ann", "#NAME \"x\""},
                                 {"empty.txt", "", true},
                                 {"\x81"
                                  "ber.dsl",
                                  "cp437"}});
    auto staged = stage(dir_ / "user.zip");
    ASSERT_TRUE(staged) << staged.error().to_text();
    EXPECT_EQ(staged->path, staging() / "archive-0.zip");
    const std::vector<std::string> names{"dict/words.dsl", "folder/words.ann", "empty.txt",
                                         "\xc3\xbc"
                                         "ber.dsl"};
    EXPECT_EQ(staged->member_names, names);
    const std::vector<ReadMember> expected{
        {"dict/words.dsl", words, ZIP_CM_STORE, ZIP_EM_NONE},
        {"folder/words.ann", "#NAME \"x\"", ZIP_CM_STORE, ZIP_EM_NONE},
        {"empty.txt", "", ZIP_CM_STORE, ZIP_EM_NONE},
        {"\xc3\xbc"
         "ber.dsl",
         "cp437", ZIP_CM_STORE, ZIP_EM_NONE}};
    EXPECT_EQ(read_zip(staged->path), expected);
    EXPECT_EQ(staged_names(), std::vector<std::string>{"archive-0.zip"});

    // Dated 1980-01-01 00:00:00 in the central directory: DOS time 0, date 0x0021.
    const std::string bytes = storage::testing::read_file(staged->path);
    const auto central = bytes.find(std::string_view("PK\x01\x02", 4));
    ASSERT_NE(central, std::string::npos);
    EXPECT_EQ(bytes.substr(central + 12, 4), std::string("\x00\x00\x21\x00", 4));
}

TEST_F(ZipStagingTest, AnArchiveOfFoldersOnlyGivesAnEmptyCopy) {
    make_zip(dir_ / "folders.zip", {{"a/", ""}, {"a/b/", ""}});
    auto staged = stage(dir_ / "folders.zip");
    ASSERT_TRUE(staged) << staged.error().to_text();
    EXPECT_TRUE(staged->member_names.empty());
    EXPECT_TRUE(read_zip(staged->path).empty());
}

TEST_F(ZipStagingTest, RefusesHostileDirectoriesBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::vector<Member> members;
        std::string_view code;
    };
    const std::vector<Case> cases{
        {"parent", {{"ok.dsl", "x"}, {"../evil.dsl", "x"}}, code::unsafe_archive_path},
        {"absolute", {{"/abs.dsl", "x"}}, code::unsafe_archive_path},
        {"drive", {{"C:/x.dsl", "x"}}, code::unsafe_archive_path},
        {"empty part", {{"a//b.dsl", "x"}}, code::unsafe_archive_path},
        {"link",
         {{"link", "/etc/passwd", false, ZIP_EM_NONE, "", 0120777}},
         code::unsafe_archive_path},
        {"encrypted without password",
         {{"plain.dsl", "x"}, {"secret.dsl", "x", false, ZIP_EM_AES_256, "pw"}},
         code::archive_password_required},
    };
    for (const auto& c : cases) {
        make_zip(dir_ / "hostile.zip", c.members);
        auto staged = stage(dir_ / "hostile.zip");
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().code, c.code) << c.name;
        EXPECT_TRUE(staged_names().empty()) << c.name;
    }
    make_zip(dir_ / "hostile.zip", {{"../evil.dsl", "x"}});
    EXPECT_EQ(stage(dir_ / "hostile.zip").error().message,
              "ZIP содержит недопустимые имена или ссылки");
}

TEST_F(ZipStagingTest, HoldsEntriesToTheirDeclaredSizes) {
    // Ten stored bytes, then each directory lie in turn.
    const std::string ten = "0123456789";
    struct Case {
        const char* name;
        std::uint32_t declared;
        std::string_view code;
        const char* message;
    } cases[] = {
        {"more than declared", 9, code::archive_limit,
         "Превышен допустимый размер источника или ZIP"},
        {"fewer than declared", 11, code::invalid_archive,
         "Размер файла ZIP не совпал с каталогом"},
        {"ratio just over", 20'001, code::archive_limit, nullptr},
        // 2000:1 passes the directory check; the short data fails only in the copy.
        {"ratio at the limit", 20'000, code::invalid_archive,
         "Размер файла ZIP не совпал с каталогом"},
    };
    for (const auto& c : cases) {
        make_zip(dir_ / "sized.zip", {{"a.dsl", ten, true}});
        patch_declared_size(dir_ / "sized.zip", 0, c.declared);
        auto staged = stage(dir_ / "sized.zip");
        ASSERT_FALSE(staged) << c.name;
        EXPECT_EQ(staged.error().code, c.code) << c.name;
        if (c.message) {
            EXPECT_EQ(staged.error().message, c.message) << c.name;
        }
        EXPECT_TRUE(staged_names().empty()) << c.name;
    }
}

// Each case edits the bytes of a good archive so that its local headers or data tell another
// story than its central directory.
TEST_F(ZipStagingTest, RefusesLocalHeadersThatDisagreeAndDataThatFailsItsChecks) {
    const fs::path zip = dir_ / "tampered.zip";
    const auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    // Member 0 is stored, member 1 deflated; neither has an extra field.
    const auto deflated_data = 30 + std::string_view("b.dsl").size();
    struct Case {
        const char* name;
        std::function<void()> tamper;
    };
    const Case cases[] = {
        {"local name differs", [&] { patch_record(zip, kLocalHeader, 0, 30, "x"); }},
        {"local name of another length",
         [&] { patch_record(zip, kLocalHeader, 0, 26, std::string("\x04\x00", 2)); }},
        {"local method deflate, central stored",
         [&] { patch_record(zip, kLocalHeader, 0, 8, std::string("\x08\x00", 2)); }},
        {"local header encrypted",
         [&] { patch_record(zip, kLocalHeader, 0, 6, std::string("\x01\x00", 2)); }},
        {"local compressed size differs", [&] { patch_record(zip, kLocalHeader, 1, 18, u32(3)); }},
        {"local uncompressed size differs",
         [&] { patch_record(zip, kLocalHeader, 1, 22, u32(3)); }},
        {"local signature broken", [&] { patch_record(zip, kLocalHeader, 1, 0, "Q"); }},
        {"central offset misses the local header",
         [&] { patch_record(zip, kCentralRecord, 1, 42, u32(1)); }},
        {"CRC-32 wrong in both records",
         [&] {
             patch_record(zip, kLocalHeader, 1, 14, u32(1));
             patch_record(zip, kCentralRecord, 1, 16, u32(1));
         }},
        {"deflated data refused by the inflater",
         [&] { patch_record(zip, kLocalHeader, 1, deflated_data, "\xff\xff\xff\xff"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_zip(zip, {{"a.dsl", "hello hello", true}, {"b.dsl", std::string(1000, 'w')}});
        c.tamper();
        auto staged = stage(zip);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().code, code::invalid_archive);
        EXPECT_EQ(staged.error().message, "Не удалось прочитать ZIP");
        EXPECT_TRUE(staged_names().empty());
    }
}

// A streamed entry: its sizes follow the data, the local header has zeros (in its ZIP64 field).
TEST_F(ZipStagingTest, ReadsEntriesWhoseSizesFollowTheirData) {
    namespace mt = modules::testing;
    mt::ZipEntrySpec plain{"plain.dsl", "written whole"};
    mt::ZipEntrySpec streamed{"streamed.dsl", std::string(500, 's')};
    streamed.method = 8;
    streamed.data_descriptor = true;
    mt::ZipEntrySpec streamed64 = streamed;
    streamed64.name = "streamed64.dsl";
    streamed64.local.compressed_size = 0xFFFFFFFF;
    streamed64.local.size = 0xFFFFFFFF;
    streamed64.local.extra = std::string("\x01\x00\x10\x00", 4) + std::string(16, '\0');
    mt::PackageBuilder::write_bytes(dir_ / "streamed.zip",
                                    mt::build_zip({plain, streamed, streamed64}));
    auto staged = stage(dir_ / "streamed.zip");
    ASSERT_TRUE(staged) << staged.error().to_text();
    const std::vector<ReadMember> expected{
        {"plain.dsl", plain.data, ZIP_CM_STORE, ZIP_EM_NONE},
        {"streamed.dsl", streamed.data, ZIP_CM_STORE, ZIP_EM_NONE},
        {"streamed64.dsl", streamed.data, ZIP_CM_STORE, ZIP_EM_NONE}};
    EXPECT_EQ(read_zip(staged->path), expected);
}

// Entries that share stored bytes expand one copy of their data once per entry, past what the
// bounds of each entry and of their sum allow; a local header offset that no file position can
// hold lies past the end of the file like any other.
TEST_F(ZipStagingTest, RefusesOverlappingEntriesAndOffsetsPastTheEnd) {
    namespace mt = modules::testing;
    const std::string kernel(1u << 20, '\0');
    const auto past_the_end = mt::build_zip(mt::zip64_offset(0)).size();
    struct Case {
        const char* name;
        std::vector<mt::ZipEntrySpec> entries;
    };
    const Case cases[] = {
        {"each of eight entries quotes the next, deflated", mt::quoted_overlap(8, kernel)},
        {"an entry quotes the next, stored", mt::quoted_overlap(2, "kernel", 0)},
        {"two central records at one local header", mt::shared_local_header("a.dsl", "a")},
        {"ZIP64 offset 2^62", mt::zip64_offset(1ull << 62)},
        {"ZIP64 offset 2^63", mt::zip64_offset(1ull << 63)},
        {"ZIP64 offset 2^64 - 1", mt::zip64_offset(~0ull)},
        {"ZIP64 offset at the end of the file", mt::zip64_offset(past_the_end)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mt::PackageBuilder::write_bytes(dir_ / "hostile.zip", mt::build_zip(c.entries));
        auto staged = stage(dir_ / "hostile.zip");
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().code, code::invalid_archive);
        EXPECT_TRUE(staged_names().empty());
    }
    // The same layouts, true: the last entry of a chain alone, an offset of the true header.
    auto alone = mt::quoted_overlap(3, kernel).back();
    alone.written = true;
    alone.central_offset.reset();
    for (const auto& entries : {std::vector{alone}, mt::zip64_offset(0)}) {
        mt::PackageBuilder::write_bytes(dir_ / "true.zip", mt::build_zip(entries));
        auto staged = stage(dir_ / "true.zip");
        ASSERT_TRUE(staged) << staged.error().to_text();
        EXPECT_EQ(staged->member_names, std::vector{entries[0].name});
        EXPECT_EQ(read_zip(staged->path)[0].data, entries[0].data);
        fs::remove(staged->path);
    }
}

// A file of two archives, each with its end record: the checks must read the directory the
// library expands. The library takes the first end record it can read in the file's tail, our
// reader the last, so a file in which a second one parses is refused, wherever it stands: also
// one byte beyond the window ours is taken from, and also when the two directories agree.
TEST_F(ZipStagingTest, RefusesAFileOfTwoDirectories) {
    namespace mt = modules::testing;
    const auto bomb = mt::quoted_overlap(8, std::string(1u << 20, '\0'));
    const auto one = [](std::string name, std::string data) {
        mt::ZipEntrySpec e;
        e.name = std::move(name);
        e.data = std::move(data);
        return e;
    };
    const std::vector honest{one("a.dsl", "w\n\tx\n"), one("b.dsl", "v\n\ty\n")};
    mt::ZipLayout copy;
    copy.prefix = mt::build_zip(honest);
    mt::ZipLayout far_copy = copy;
    const std::size_t first_end = copy.prefix.size() - 22;
    far_copy.comment.assign(65558 - (mt::build_zip(honest, copy).size() - first_end), 'c');
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"overlapping entries, then honest ones of the same names", mt::two_directories(bomb)},
        {"the first end record 65,558 bytes from the end, where only the library looks",
         mt::two_directories(bomb, 65558)},
        {"two copies of one archive", mt::build_zip(honest, copy)},
        {"two copies, the first end record 65,558 bytes from the end",
         mt::build_zip(honest, far_copy)},
        {"the first end record's comment holds the second archive",
         mt::two_directories(bomb, 0, true)},
        {"two honest archives of one entry each", mt::two_directories({one("a.dsl", "first")})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mt::PackageBuilder::write_bytes(dir_ / "two.zip", c.bytes);
        auto staged = stage(dir_ / "two.zip");
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().code, code::invalid_archive);
        EXPECT_TRUE(staged_names().empty());
    }
    // Where neither reader looks the first archive is only data; and the end record of a ZIP
    // stored as the last member is not taken for another one.
    mt::PackageBuilder::write_bytes(dir_ / "far.zip", mt::two_directories(bomb, 65600));
    auto far = stage(dir_ / "far.zip");
    ASSERT_TRUE(far) << far.error().to_text();
    EXPECT_EQ(far->member_names.size(), bomb.size());
    fs::remove(far->path);
    const auto inner = one("inner.zip", mt::build_zip({one("a.dsl", "w\n\tx\n")}));
    mt::PackageBuilder::write_bytes(dir_ / "nested.zip", mt::build_zip({inner}));
    auto nested = stage(dir_ / "nested.zip");
    ASSERT_TRUE(nested) << nested.error().to_text();
    EXPECT_EQ(read_zip(nested->path)[0].data, inner.data);
}

TEST_F(ZipStagingTest, NamesEqualOnceNormalisedCannotBothBeStaged) {
    make_zip(dir_ / "twice.zip", {{"a\\b.dsl", "1"}, {"a/b.dsl", "2"}});
    auto staged = stage(dir_ / "twice.zip");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().code, code::invalid_archive);
    EXPECT_EQ(staged.error().message, "Не удалось прочитать ZIP");
    EXPECT_TRUE(staged_names().empty());
}

TEST_F(ZipStagingTest, CountsEntriesBeforeReadingAny) {
    std::vector<Member> members(100'001);
    for (std::size_t i = 0; i < members.size(); ++i)
        members[i] = {std::to_string(i), "", true};
    make_zip(dir_ / "many.zip", members);
    auto refused = stage(dir_ / "many.zip");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::archive_limit);
    EXPECT_TRUE(staged_names().empty());

    members.pop_back();
    make_zip(dir_ / "many.zip", members);
    auto staged = stage(dir_ / "many.zip");
    ASSERT_TRUE(staged) << staged.error().to_text();
    EXPECT_EQ(staged->member_names.size(), 100'000u);
}

TEST_F(ZipStagingTest, DecryptsWithTheRightPasswordOnly) {
    struct Case {
        const char* name;
        zip_uint16_t method;
    } cases[] = {{"AES-128", ZIP_EM_AES_128},
                 {"AES-192", ZIP_EM_AES_192},
                 {"AES-256", ZIP_EM_AES_256},
                 {"traditional", ZIP_EM_TRAD_PKWARE}};
    const std::string secret(10'000, 's');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_zip(dir_ / "locked.zip",
                 {{"open.dsl", "plain"}, {"secret.dsl", secret, false, c.method, "right"}});
        auto wrong = stage(dir_ / "locked.zip", "wrong");
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().code, code::archive_password_invalid);
        EXPECT_EQ(wrong.error().message, "Неверный пароль ZIP");
        EXPECT_TRUE(staged_names().empty());

        auto staged = stage(dir_ / "locked.zip", "right");
        ASSERT_TRUE(staged) << staged.error().to_text();
        const std::vector<ReadMember> expected{{"open.dsl", "plain", ZIP_CM_STORE, ZIP_EM_NONE},
                                               {"secret.dsl", secret, ZIP_CM_STORE, ZIP_EM_NONE}};
        EXPECT_EQ(read_zip(staged->path), expected);
        fs::remove(staged->path);
    }
}

// Damaged WinZip-AES members staged with the right password: each one is refused, and nothing the
// reader opened for it outlives the staging (the sanitizer's leak check sees to that).
TEST_F(ZipStagingTest, DamagedAesMembersAreRefused) {
    const fs::path zip = dir_ / "aes.zip";
    const auto u32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                           static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    // Where the member's stored bytes start: salt (16 bytes for AES-256), password check (2),
    // the encrypted data, then the 10-byte authentication code.
    const auto data_at = [&] {
        const std::string bytes = storage::testing::read_file(zip);
        const auto len = [&](std::size_t at) {
            return static_cast<unsigned char>(bytes[at]) |
                   (static_cast<unsigned char>(bytes[at + 1]) << 8);
        };
        return static_cast<std::size_t>(30 + len(26) + len(28));
    };
    const auto flip = [&](std::size_t offset) {
        std::string bytes = storage::testing::read_file(zip);
        bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
        storage::testing::write_file(zip, bytes);
    };
    struct Case {
        const char* name;
        bool store;
        std::function<void()> damage;
        std::string_view code;
    };
    const Case cases[] = {
        {"salt", false, [&] { flip(data_at()); }, code::archive_password_invalid},
        {"password check", false, [&] { flip(data_at() + 16); }, code::archive_password_invalid},
        {"encrypted data", false, [&] { flip(data_at() + 20); }, code::archive_password_invalid},
        {"authentication code of stored data", true,
         [&] {
             const std::string bytes = storage::testing::read_file(zip);
             flip(bytes.find(std::string_view("PK\x01\x02", 4)) - 1);
         },
         code::archive_password_invalid},
        {"stored bytes shorter than the AES header", false,
         [&] {
             patch_record(zip, kLocalHeader, 0, 18, u32(5));
             patch_record(zip, kCentralRecord, 0, 20, u32(5));
         },
         code::invalid_archive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_zip(zip, {{"secret.dsl", std::string(10'000, 's'), c.store, ZIP_EM_AES_256, "right"}});
        c.damage();
        auto staged = stage(zip, "right");
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().code, c.code) << staged.error().to_text();
        EXPECT_TRUE(staged_names().empty());
    }
}

// An entry flagged for the strong encryption but carrying no AES field is of a cipher nobody can
// decrypt here: unreadable with any password, and refused without holding anything of the source
// open (LeakSanitizer watches this test).
TEST_F(ZipStagingTest, AnEntryOfAnUnknownCipherIsUnreadable) {
    const fs::path zip = dir_ / "strong.zip";
    // Sets the strong-encryption bit of the general purpose flags in both records of the entry.
    const auto flag_strong = [&] {
        std::string bytes = storage::testing::read_file(zip);
        for (const auto& [signature, flags_at] :
             {std::pair{kLocalHeader, std::size_t{6}}, std::pair{kCentralRecord, std::size_t{8}}}) {
            const std::size_t at = bytes.find(signature);
            ASSERT_NE(at, std::string::npos);
            bytes[at + flags_at] = static_cast<char>(bytes[at + flags_at] | 0x40);
        }
        storage::testing::write_file(zip, bytes);
    };
    struct Case {
        const char* name;
        bool store;
        std::optional<std::string> password;
        std::string_view code;
    };
    const Case cases[] = {
        {"deflated, with a password", false, "right", code::invalid_archive},
        {"stored, with a password", true, "right", code::invalid_archive},
        {"deflated, without a password", false, std::nullopt, code::archive_password_required},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_zip(zip,
                 {{"secret.dsl", std::string(1'000, 's'), c.store, ZIP_EM_TRAD_PKWARE, "right"}});
        flag_strong();
        auto staged = stage(zip, c.password);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().code, c.code) << staged.error().to_text();
        EXPECT_TRUE(staged_names().empty());
    }
}

// The traditional cipher checks a single byte of the key, so about one wrong password in 256
// passes it; what the inflater or the checksum then makes of the data is still a wrong password.
TEST_F(ZipStagingTest, AWrongPasswordPastTheTraditionalCheckIsStillWrong) {
    for (const bool store : {false, true}) {
        SCOPED_TRACE(store ? "stored" : "deflated");
        make_zip(dir_ / "locked.zip",
                 {{"secret.dsl", std::string(10'000, 's'), store, ZIP_EM_TRAD_PKWARE, "right"}});
        std::optional<std::string> passing;
        int error = 0;
        zip_t* archive = zip_open((dir_ / "locked.zip").c_str(), ZIP_RDONLY, &error);
        ASSERT_NE(archive, nullptr);
        for (int i = 0; i < 100'000 && !passing; ++i) {
            const std::string candidate = "wrong" + std::to_string(i);
            if (zip_file_t* file = zip_fopen_index_encrypted(archive, 0, 0, candidate.c_str())) {
                zip_fclose(file);
                passing = candidate;
            }
        }
        zip_discard(archive);
        ASSERT_TRUE(passing);
        auto wrong = stage(dir_ / "locked.zip", *passing);
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().code, code::archive_password_invalid) << *passing;
        EXPECT_TRUE(staged_names().empty());
    }
}

TEST(ZipReadErrors, OnlyAnEncryptedEntrysBadDataMeansAWrongPassword) {
    struct Case {
        const char* name;
        bool encrypted;
        int zip_code;
        int system_code;
        std::string_view code;
    } cases[] = {
        {"checksum", true, ZIP_ER_CRC, 0, code::archive_password_invalid},
        {"inflater refused", true, ZIP_ER_ZLIB, Z_DATA_ERROR, code::archive_password_invalid},
        {"inflater refused, newer code", true, ZIP_ER_COMPRESSED_DATA, 0,
         code::archive_password_invalid},
        {"inflater out of memory", true, ZIP_ER_ZLIB, Z_MEM_ERROR, code::invalid_archive},
        {"read failed", true, ZIP_ER_READ, EIO, code::invalid_archive},
        {"not encrypted", false, ZIP_ER_ZLIB, Z_DATA_ERROR, code::invalid_archive},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map_zip_read_error(c.encrypted, c.zip_code, c.system_code).code, c.code)
            << c.name;
    }
}

TEST_F(ZipStagingTest, RefusesFilesThatAreNoArchive) {
    storage::testing::write_file(dir_ / "fake.zip", "not a zip");
    auto staged = stage(dir_ / "fake.zip");
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().code, code::invalid_archive);
    EXPECT_EQ(stage(dir_ / "absent.zip").error().code, code::file_not_found);
    EXPECT_TRUE(staged_names().empty());
}

TEST_F(ZipStagingTest, ClosingTheSessionStopsALongCopy) {
    // 128 MiB that deflate to well under the 2000:1 limit, so that the copy takes a while.
    std::string big(128u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>(i >> 12);
    make_zip(dir_ / "big.zip", {{"big.dsl", big}});
    big.clear();
    big.shrink_to_fit();

    // Closes the session as soon as the copy has written its first MiB.
    base::Executor watcher("test-watcher", 1);
    auto watch = watcher.submit([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(staging(), ec)) {
                std::error_code size_error;
                if (fs::file_size(e.path(), size_error) > (1u << 20)) {
                    closed_.store(true);
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    });
    auto staged = stage(dir_ / "big.zip");
    ASSERT_TRUE(watch.wait().value_or(false));
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().code, code::module_session_closed);
    EXPECT_EQ(staged.error().message, "Окно импорта закрыто");
    EXPECT_TRUE(staged_names().empty());
}

}  // namespace
}  // namespace wordmere::sources
