/*
 * Checks package verification from end to end: a builder makes the bytes of a signed ZIP, the
 * fixture writes them to a temporary file, and the verifier reads that file against a trust state
 * and the core's capabilities. Most faults sit in one table whose rows take a fresh builder and
 * return damaged bytes. The expected codes also pin the order of the checks, because some rows
 * break more than one rule. Path rules are tested apart, on plain file lists without any archive.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "wmmod_builder.hpp"
#include "wordmere/modules/package.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using storage::testing::TempFolder;
using testing::PackageBuilder;
using testing::ZipEntrySpec;
using testing::ZipLayout;

// The leading `::` is needed here: inside wordmere::modules a bare `testing` finds the project's
// own test namespace, not GoogleTest's.
class PackageVerify : public ::testing::Test {
  protected:
    TempFolder dir;
    testing::TrustFixture trust;
    contracts::CoreCapabilities core = testing::core();

    // Every call replaces the same p.wmmod, so the file on disk is the one verified last. Later
    // steps of a test may read it again, but only for those bytes.
    Result<VerifiedPackage> verify_bytes(const std::string& bytes) {
        PackageBuilder::write_bytes(dir / "p.wmmod", bytes);
        return verify_module_package(dir / "p.wmmod", trust.state, core);
    }
};

// The reference must depend on the archive's bytes alone: its digest covers the whole file, and
// writing the same bytes again gives an equal reference.
TEST_F(PackageVerify, AGoodPackageGivesItsManifestSignerAndStableReference) {
    PackageBuilder b(trust);
    const std::string bytes = b.bytes();
    auto first = verify_bytes(bytes);
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(first->signer, "author");
    EXPECT_EQ(first->manifest, b.manifest);
    EXPECT_EQ(first->module_ref.archive_sha256, testing::sha256_of(bytes));
    EXPECT_EQ(first->module_ref.id, "xq.fenowl.import.dsl");
    // The returned descriptor has to stand at the start of the file, so that whoever reads the
    // archive next gets it from its first byte.
    EXPECT_EQ(::lseek(first->archive.get(), 0, SEEK_CUR), 0);
    auto second = verify_bytes(bytes);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->module_ref, first->module_ref);
    EXPECT_EQ(hash_package_file(dir / "p.wmmod").value().sha256, first->module_ref.archive_sha256);
}

// Each case breaks one thing of an otherwise good package.
TEST_F(PackageVerify, EachFaultIsReportedWithItsCode) {
    struct Case {
        const char* name;
        // Gets a builder on which nothing has been changed and returns the complete file content.
        std::function<std::string(PackageBuilder&)> make;
        std::string_view code;
        const char* message;
    };
    auto with_entries = [](std::function<void(std::vector<ZipEntrySpec>&)> change,
                           ZipLayout layout = {}) {
        // Captures by value, since `change` and `layout` are parameters that are gone by the time
        // the table's row is run.
        return [change, layout](PackageBuilder& b) {
            auto e = b.entries();
            change(e);
            return testing::build_zip(e, layout);
        };
    };
    auto with_layout = [&](ZipLayout layout) { return with_entries([](auto&) {}, layout); };
    auto with_manifest = [](std::function<void(contracts::ModuleManifestV1&)> change) {
        return [change](PackageBuilder& b) {
            // The edit is handed over before bytes() is called, so the package is built from the
            // changed manifest and the fault lies in its content, not in a stale signature.
            b.edit = change;
            return b.bytes();
        };
    };
    // Entries come in a fixed order: module.json, module.sig, then the payload files, so e[2] is
    // the file that the manifest lists as files[0]. The reference return type matters: without it
    // the lambda would return a copy and the changes would be lost.
    auto payload = [](std::vector<ZipEntrySpec>& e) -> ZipEntrySpec& { return e[2]; };
    // The payload's local header offset taken from its ZIP64 field: `offset`, or the file's size.
    auto far = [&](std::optional<std::uint64_t> offset) {
        return [&payload, offset](PackageBuilder& b) {
            auto e = b.entries();
            const auto at = [&](std::uint64_t o) {
                payload(e).extra = testing::zip64_offset_field(o);
                payload(e).local.extra = "";
                // All ones in the 32-bit offset tell a ZIP reader to take the real offset from the
                // ZIP64 extra field. The local header gets an empty extra field, so only the
                // central record carries it.
                payload(e).central_offset = 0xFFFFFFFFu;
                return testing::build_zip(e);
            };
            // The argument of value_or is evaluated even when an offset is given. The trial build
            // with offset 0 does no harm, as the second call sets the same fields again. It gives
            // the file's size because the offset's value does not change the field's length.
            return at(offset.value_or(at(0).size()));
        };
    };
    // The package after another archive of the same names, whose end record the library would
    // take: where it falls, or `distance` bytes before the end of the file.
    auto after_another = [](std::size_t distance) {
        return [distance](PackageBuilder& b) {
            auto e = b.entries();
            auto other = e;
            for (auto& x : other)
                x.data = "x";
            ZipLayout layout;
            layout.prefix = testing::build_zip(other);
            // An end record without a comment is 22 bytes long and closes the archive, so this is
            // where the first archive's end record begins.
            const std::size_t first_end = layout.prefix.size() - 22;
            const std::size_t at = testing::build_zip(e, layout).size() - first_end;
            // `at` is the distance from that record to the end of the file. A comment of distance
            // - at bytes stretches it to exactly `distance`; with 0 nothing is added. A reader
            // that searches back for the end record needs to look at most 22 + 65,535 = 65,557
            // bytes, so 65,558 puts the first record one byte beyond that.
            if (distance > at) layout.comment.assign(distance - at, 'c');
            return testing::build_zip(e, layout);
        };
    };
    // The first rows sit right at a limit. 21 bytes is one less than the shortest end record, and
    // a comment length of 2 for "abc" leaves one byte after the declared end. The values
    // 0xFFFFFFFF and 0xFFFF are the marks by which ZIP refers to ZIP64 records. With the file list
    // emptied, the count is reported before the entrypoint is looked up or the ZIP entries are
    // compared.
    const Case cases[] = {
        {"21 bytes", [](PackageBuilder&) { return std::string(21, 'x'); },
         code::module_archive_invalid, "Не найден конец ZIP-контейнера"},
        {"comment length one short", with_layout({.comment = "abc", .comment_length = 2}),
         code::module_archive_invalid, "Не найден конец ZIP-контейнера"},
        {"central directory offset of ZIP64", with_layout({.directory_offset = 0xFFFFFFFF}),
         code::module_archive_invalid, "Неподдерживаемый размер или структура ZIP"},
        {"0xFFFF entries", with_layout({.total_entries = 0xFFFF}), code::module_archive_invalid,
         "Неподдерживаемый размер или структура ZIP"},
        {"a second disk", with_layout({.disk = 1}), code::module_archive_invalid,
         "Неподдерживаемый размер или структура ZIP"},
        {"no module.sig", with_entries([](auto& e) { e.erase(e.begin() + 1); }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"module.sig of 4097 bytes", with_entries([](auto& e) { e[1].data.resize(4097, ' '); }),
         code::module_oversize, "Метаданные модуля слишком велики"},
        {"signed by an unknown key",
         [](PackageBuilder& b) {
             // The signature is well made, over the right bytes and under the name "author". Only
             // the key differs from the trusted one, so knowing the signer's name must not be
             // enough.
             auto e = b.entries();
             testing::TestKey other;
             e[1].data = other.detached("author", contracts::kModuleDomain, e[0].data);
             return testing::build_zip(e);
         },
         code::module_signature_invalid, "Подпись модуля не подтверждена"},
        {"built for another target",
         with_manifest([](auto& m) { m.target = "aarch64-apple-darwin"; }),
         code::target_incompatible, nullptr},
        {"no files", with_manifest([](auto& m) { m.files.clear(); }), code::module_oversize,
         "Недопустимое число файлов модуля"},
        {"entrypoint not listed", with_manifest([](auto& m) { m.entrypoint = "payload/none"; }),
         code::module_entrypoint_missing, "Entrypoint отсутствует в manifest"},
        {"worker entrypoint not executable",
         with_manifest([](auto& m) { m.files[0].executable = false; }),
         code::module_executable_invalid, "Entrypoint имеет неверный executable-флаг"},
        {"upper-case digest", with_manifest([](auto& m) {
             // The digest still has the same value as a hexadecimal number. The refusal is about
             // its form, and it carries another code than a digest that does not match.
             for (char& c : m.files[1].sha256)
                 c = static_cast<char>(std::toupper(c));
         }),
         code::module_hash_invalid, "Некорректный SHA-256 файла"},
        {"a folder entry more", with_entries([](auto& e) {
             // Host 3 means Unix, where the upper 16 bits of the external attributes hold the file
             // mode; 040755 is a directory. The extra entry is refused by the composition check,
             // before its type matters.
             e.push_back({"payload/", "", 0, 3, 040755u << 16});
         }),
         code::module_file_list_mismatch, "Состав ZIP не соответствует manifest"},
        {"a folder entry in place of a file", with_entries([&](auto& e) {
             // Here the number of entries still fits the manifest, so the check of the entry's
             // type is reached and gives the code.
             payload(e) = {"payload/", "", 0, 3, 040755u << 16};
         }),
         code::module_file_type_invalid,
         "Модуль содержит ссылку или неподдерживаемые ZIP-метаданные"},
        {"a symbolic link", with_entries([&](auto& e) { payload(e).external = 0120777u << 16; }),
         code::module_file_type_invalid,
         "Модуль содержит ссылку или неподдерживаемые ZIP-метаданные"},
        {"a Unix UID/GID extra field", with_entries([&](auto& e) {
             // The explicit length 9 keeps the zero bytes; a string made from the bare literal
             // would end after three.
             payload(e).extra = std::string("\x75\x78\x05\x00\x01\x00\x00\x00\x00", 9);
         }),
         code::module_file_type_invalid,
         "Модуль содержит ссылку или неподдерживаемые ZIP-метаданные"},
        {"a Unicode path extra field", with_entries([&](auto& e) {
             payload(e).extra = std::string("\x75\x70\x05\x00\x01\x00\x00\x00\x00", 9);
         }),
         code::module_file_type_invalid,
         "Модуль содержит ссылку или неподдерживаемые ZIP-метаданные"},
        {"bzip2 compression", with_entries([&](auto& e) { payload(e).method = 12; }),
         code::module_file_type_invalid,
         "Модуль содержит ссылку или неподдерживаемые ZIP-метаданные"},
        {"a name that is not UTF-8",
         with_entries([&](auto& e) { payload(e).name = "payload/\xff"; }),
         code::module_path_invalid, "Имя файла не является UTF-8"},
        {"an entry the manifest does not list",
         with_entries([&](auto& e) { payload(e).name = "payload/other"; }),
         code::module_file_list_mismatch, "Лишний файл ZIP"},
        {"worker entrypoint archived on MS-DOS", with_entries([&](auto& e) {
             // Host 0 is MS-DOS, whose attributes have no executable bit. The manifest calls the
             // file executable and the archive cannot confirm it, so the package is refused.
             payload(e).host = 0;
             payload(e).external = 0x20;
         }),
         code::module_executable_invalid, "Executable-флаг не соответствует manifest"},
        {"declared size differs from the manifest",
         with_entries([&](auto& e) { payload(e).declared_size = 3; }), code::module_size_mismatch,
         "Размер файла не соответствует manifest"},
        {"content one byte longer than declared",
         [](PackageBuilder& b) {
             // Manifest and ZIP both declare n - 1 bytes for content of n, so the comparison of
             // sizes passes. Only unpacking the content can find the byte too many. The edit must
             // be set before entries() builds module.json.
             b.edit = [](auto& m) { m.files[0].bytes -= 1; };
             auto e = b.entries();
             e[2].declared_size = static_cast<std::uint32_t>(e[2].data.size() - 1);
             return testing::build_zip(e);
         },
         code::module_oversize, "Размер модуля превышен"},
        {"content one byte shorter, its CRC right",
         [](PackageBuilder& b) {
             // The opposite case: both sides declare n + 1 and the CRC fits the n bytes present.
             // The edit leaves the digest alone, yet content that ends early is reported with the
             // hash code.
             b.edit = [](auto& m) { m.files[0].bytes += 1; };
             auto e = b.entries();
             e[2].declared_size = static_cast<std::uint32_t>(e[2].data.size() + 1);
             return testing::build_zip(e);
         },
         code::module_hash_mismatch, "SHA-256 файла не соответствует manifest"},
        // Data that fails its check is the archive's fault, not the disk's.
        {"content changed, its CRC wrong", with_entries([&](auto& e) { payload(e).crc = 1; }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"module.json's CRC wrong", with_entries([](auto& e) { e[0].crc = 1; }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"compressed data the inflater refuses",
         with_entries([&](auto& e) { payload(e).body = std::string(12, '\xff'); }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        // A local header that tells another story than the central directory.
        {"local header names lodule.json",
         with_entries([](auto& e) { e[0].local.name = "lodule.json"; }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"local header names another payload file",
         with_entries([&](auto& e) { payload(e).local.name = "payload/lib/data.txx"; }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"local header name one byte longer",
         with_entries([&](auto& e) { payload(e).local.name = payload(e).name + "x"; }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"local header stored, central deflated",
         with_entries([&](auto& e) { payload(e).local.method = 0; }), code::module_archive_invalid,
         "Повреждён или не поддерживается архив модуля"},
        {"local header encrypted", with_entries([&](auto& e) { payload(e).local.flags = 1; }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"local compressed size differs",
         with_entries([&](auto& e) { payload(e).local.compressed_size = 1; }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"local uncompressed size differs",
         with_entries([&](auto& e) { payload(e).local.size = 1; }), code::module_archive_invalid,
         "Повреждён или не поддерживается архив модуля"},
        {"data descriptor, local sizes neither zero nor the central ones",
         with_entries([&](auto& e) {
             // With a descriptor the local sizes may be zero or equal the central ones; the size 1
             // is neither.
             payload(e).data_descriptor = true;
             payload(e).local.size = 1;
         }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"local size zero without a data descriptor",
         with_entries([&](auto& e) { payload(e).local.size = 0; }), code::module_archive_invalid,
         "Повреждён или не поддерживается архив модуля"},
        {"local header without its signature",
         [](PackageBuilder& b) {
             // The first local header starts at offset 0, so this spoils its "PK" mark and leaves
             // the central directory as it was.
             auto bytes = testing::build_zip(b.entries());
             bytes[0] = 'Q';
             return bytes;
         },
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        // Entries that share stored bytes, and offsets no file position can hold.
        {"a second central record at module.json's local header", with_entries([](auto& e) {
             // Nothing more is stored: the new central record points at offset 0, where
             // module.json's header already lies. The name is repeated too, but the shared bytes
             // are reported first; a repeated name with its own bytes gives module_path_collision
             // instead.
             auto again = e[0];
             again.written = false;
             again.central_offset = 0;
             e.push_back(again);
         }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"an entry that quotes the next one before the package", with_entries([](auto& e) {
             // The quoting entries also are not in the manifest. The archive code is expected, not
             // the one for a wrong file list, so overlaps must be found before the composition is
             // compared.
             const auto quoted = testing::quoted_overlap(2, std::string(4096, 'k'));
             e.insert(e.begin(), quoted.begin(), quoted.end());
         }),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
        {"ZIP64 offset 2^62", far(1ull << 62), code::module_archive_invalid,
         "Повреждён или не поддерживается архив модуля"},
        {"ZIP64 offset 2^63", far(1ull << 63), code::module_archive_invalid,
         "Повреждён или не поддерживается архив модуля"},
        {"ZIP64 offset 2^64 - 1", far(~0ull), code::module_archive_invalid,
         "Повреждён или не поддерживается архив модуля"},
        {"ZIP64 offset at the end of the file", far(std::nullopt), code::module_archive_invalid,
         "Повреждён или не поддерживается архив модуля"},
        // Two end records: the library would read the other archive's directory.
        {"another archive before the package", after_another(0), code::module_archive_invalid,
         "Повреждён или не поддерживается архив модуля"},
        {"another archive's end record 65,558 bytes from the end", after_another(65558),
         code::module_archive_invalid, "Повреждён или не поддерживается архив модуля"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new builder for each row keeps one row's `edit` out of the next. The trust fixture is
        // shared, as no row changes it.
        PackageBuilder b(trust);
        auto r = verify_bytes(c.make(b));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code) << r.error().to_text();
        // A row without a message, such as the one for another target, compares the code alone.
        if (c.message) {
            EXPECT_EQ(r.error().message, c.message);
        }
    }
}

TEST_F(PackageVerify, RepeatedNamesAreRefused) {
    PackageBuilder b(trust);
    auto e = b.entries();
    // Replacing an entry keeps the count equal to the manifest's, so the repeated name is what
    // gets noticed. Both copies have stored bytes of their own.
    e[3] = e[2];
    auto r = verify_bytes(testing::build_zip(e));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_path_collision);
    EXPECT_EQ(r.error().message, "Повторяющийся файл ZIP");
}

TEST_F(PackageVerify, MetadataOfExactlyOneMebibyteIsRead) {
    for (std::size_t size : {kMaxModuleJsonBytes, kMaxModuleJsonBytes + 1}) {
        SCOPED_TRACE(size);
        PackageBuilder b(trust);
        auto e = b.entries();
        // Spaces after the JSON value do not change its meaning, so size is the only difference.
        // The signature covers the exact bytes and therefore has to be made after the padding.
        e[0].data.resize(size, ' ');
        e[1].data = trust.module_sig(e[0].data);
        // Deflated, the spaces shrink to very little, which shows that the limit applies to the
        // unpacked size.
        e[0].method = 8;
        auto r = verify_bytes(testing::build_zip(e));
        if (size == kMaxModuleJsonBytes) {
            EXPECT_TRUE(r) << r.error().to_text();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, "Метаданные модуля слишком велики");
        }
    }
}

TEST_F(PackageVerify, TheFileSizeIsCheckedBeforeAnyStructure) {
    for (std::uint64_t size : {kMaxPackageBytes, kMaxPackageBytes + 1}) {
        SCOPED_TRACE(size);
        PackageBuilder::write_bytes(dir / "big.wmmod", "");
        // Growing the empty file fills it with zeros, so it holds no end record at any size. At
        // the limit the search for that record fails; one byte more and the size is refused first.
        std::filesystem::resize_file(dir / "big.wmmod", size);
        auto r = verify_module_package(dir / "big.wmmod", trust.state, core);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, size == kMaxPackageBytes ? "Не найден конец ZIP-контейнера"
                                                              : "Архив модуля слишком велик");
    }
}

// With a data descriptor the local header may leave the sizes to it, or repeat them.
TEST_F(PackageVerify, DataDescriptorsAgreeWithTheDirectory) {
    for (const bool sizes_repeated : {false, true}) {
        SCOPED_TRACE(sizes_repeated ? "sizes repeated" : "sizes zero");
        PackageBuilder b(trust);
        auto e = b.entries();
        for (auto& entry : e) {
            entry.data_descriptor = true;
            if (sizes_repeated) {
                // The local header must state the packed length, which only exists after
                // compression. The row relies on deflate_raw giving as many bytes as build_zip
                // stores for the same data.
                const std::string body =
                    entry.method == 8 ? testing::deflate_raw(entry.data) : entry.data;
                entry.local.compressed_size = static_cast<std::uint32_t>(body.size());
                entry.local.size = static_cast<std::uint32_t>(entry.data.size());
            }
        }
        auto r = verify_bytes(testing::build_zip(e));
        ASSERT_TRUE(r) << r.error().to_text();
    }
}

TEST_F(PackageVerify, ExtendedTimesAreAllowedAndRevokedArchivesAreNot) {
    PackageBuilder b(trust);
    auto e = b.entries();
    e[2].extra = std::string("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9);
    const std::string bytes = testing::build_zip(e);
    // Accepting the archive first proves that the extra field is allowed, and that the later
    // refusal comes from the revocation.
    ASSERT_TRUE(verify_bytes(bytes));

    // The new document lists the author's key again and adds only the digest of this very archive.
    // Thus the signature still holds and the archive itself is what is refused. The accepted
    // document takes effect through trust.state, which the next verify_bytes reads.
    auto revoking = trust.signed_by_root(testing::trust_document(
        2, {{"author", trust.author.public_base64()}}, {}, {testing::sha256_of(bytes)}));
    ASSERT_TRUE(verify_trust_document(trust.state, revoking.bytes, revoking.signature));
    auto r = verify_bytes(bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_artifact_revoked);
}

TEST(PayloadPaths, TheRulesOfNamesAndCollisions) {
    struct Case {
        std::vector<std::string> paths;
        const char* message;  // nullptr: accepted
    };
    const char* invalid = "Недопустимый путь внутри модуля";
    const char* collision = "Коллизия имён файлов модуля";
    // Device names are matched without regard to case or extension, and a superscript two counts
    // as a digit, while com0 and a bare COM are ordinary names. The length limit is 1024 bytes:
    // "payload/" has 8, so 1016 more pass and 1017 fail. Names collide after Unicode normalization
    // and full case folding: an accented letter equals its decomposed form, and sharp s equals SS.
    // The literal is split before "e" because a hexadecimal escape would otherwise take that
    // letter in as a further digit.
    const Case cases[] = {
        {{"payload/com0", "payload/.config", "payload/a..b", "payload/COM", "payload/x.y/z"},
         nullptr},
        {{"payload/con.txt"}, invalid},
        {{"payload/Lpt3.dat"}, invalid},
        {{"payload/LPT\xC2\xB2"}, invalid},
        {{"payload/CONOUT$"}, invalid},
        {{"payload/x."}, invalid},
        {{"payload/ x"}, invalid},
        {{"payload//x"}, invalid},
        {{"payload/a/../b"}, invalid},
        {{"payload/a:b"}, invalid},
        {{"payload/a\\b"}, invalid},
        {{"payload/a\x7f"}, invalid},
        {{"payload/a\xC2\x85"}, invalid},
        {{"other/file"}, invalid},
        {{"payload"}, invalid},
        {{"payload/" + std::string(1017, 'a')}, invalid},
        {{"payload/" + std::string(1016, 'a')}, nullptr},
        {{"payload/A.js", "payload/a.js"}, collision},
        {{"payload/\xC3\xA9", "payload/e\xCC\x81"}, collision},
        {{"payload/stra\xC3\x9F"
          "e",
          "payload/STRASSE"},
         collision},
        {{"payload/lib", "payload/lib/x.js"}, "Файл совпадает с каталогом модуля"},
        {{"payload/LIB/y", "payload/lib"}, "Файл совпадает с каталогом модуля"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paths.front());
        // Size, digest and flag are the same harmless values for all paths, so only the names can
        // decide the result.
        std::vector<contracts::ModuleFile> files;
        for (const auto& p : c.paths)
            files.push_back({p, 1, testing::digest('a'), false});
        auto r = check_payload_paths(files);
        if (c.message == nullptr) {
            EXPECT_TRUE(r) << r.error().to_text();
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().message, c.message);
        }
    }
}

}  // namespace
}  // namespace wordmere::modules
