#include "wordmere/modules/extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "wmmod_builder.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
namespace fs = std::filesystem;
using storage::testing::TempFolder;
using testing::PackageBuilder;

std::set<std::string> files_under(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_directory()) out.insert(e.path().lexically_relative(root).generic_string());
    }
    return out;
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class Extract : public ::testing::Test {
  protected:
    TempFolder dir;
    testing::TrustFixture trust;
    contracts::CoreCapabilities core = testing::core();
    PackageBuilder builder{trust};

    VerifiedPackage verified(const std::string& bytes) {
        PackageBuilder::write_bytes(dir / "p.wmmod", bytes);
        return verify_module_package(dir / "p.wmmod", trust.state, core).value();
    }
    ExtractedPackage extracted() {
        auto r = extract_module_package(verified(builder.bytes()), dir / "staging" / "op");
        if (!r) throw std::runtime_error(r.error().to_text());
        return std::move(*r);
    }
};

TEST_F(Extract, AFreshFolderHoldsExactlyTheSignedFilesWithTheirModes) {
    auto first = extracted();
    auto second = extracted();
    EXPECT_NE(first.folder, second.folder);
    EXPECT_EQ(first.folder.parent_path(), fs::canonical(dir / "staging" / "op"));
    EXPECT_TRUE(first.folder.filename().string().starts_with(".tmp"));
    EXPECT_EQ(files_under(first.folder),
              (std::set<std::string>{"module.json", "module.sig", "payload/lib/data.txt",
                                     "payload/worker"}));
    EXPECT_EQ(mode_of(first.folder / "payload/worker"), 0755u);
    EXPECT_EQ(mode_of(first.folder / "payload/lib/data.txt"), 0644u);
    EXPECT_EQ(storage::testing::read_file(first.folder / "module.json"), builder.module_json());
    auto manifest = verify_installed_version(first.folder, first.module_ref, trust.state, core);
    ASSERT_TRUE(manifest) << manifest.error().to_text();
    EXPECT_EQ(*manifest, first.manifest);
}

TEST_F(Extract, TheLastGuardRemovesTheFolderUnlessItWasMovedOrRetained) {
    auto a = extracted();
    const fs::path folder = a.folder;
    a.guard.reset();
    EXPECT_FALSE(fs::exists(folder));

    auto b = extracted();
    fs::rename(b.folder, dir / "moved");
    b.guard.reset();
    EXPECT_TRUE(fs::exists(dir / "moved" / "module.json"));

    auto c = extracted();
    c.guard->retain();
    const fs::path kept = c.folder;
    c.guard.reset();
    EXPECT_TRUE(fs::exists(kept));
}

TEST_F(Extract, AnArchiveChangedAfterVerificationWritesNothing) {
    for (bool fix_crc : {false, true}) {
        SCOPED_TRACE(fix_crc);
        auto entries = builder.entries();
        for (auto& e : entries)
            e.method = 0;  // stored, so one byte is easy to find
        const std::string bytes = testing::build_zip(entries);
        auto package = verified(bytes);
        std::string changed = bytes;
        changed[changed.find("some data")] = 'S';
        if (fix_crc) {
            // The same layout with the changed content under its own CRC-32; the manifest
            // still names the old digest.
            auto fixed = entries;
            fixed[3].data[0] = 'S';
            changed = testing::build_zip(fixed);
        }
        // Rewritten in place: the verified package's open file sees the change.
        PackageBuilder::write_bytes(dir / "p.wmmod", changed);
        auto r = extract_module_package(std::move(package), dir / "staging" / "changed");
        ASSERT_FALSE(r);
        if (fix_crc) {
            EXPECT_EQ(r.error().message, "SHA-256 файла не соответствует manifest");
        } else {
            // Content that fails its CRC-32 is a damaged archive, not a disk fault.
            EXPECT_EQ(r.error().code, code::module_archive_invalid);
        }
        EXPECT_TRUE(fs::is_empty(dir / "staging" / "changed"));
    }
}

TEST_F(Extract, InstalledFoldersThatDifferFromTheirManifestAreRefused) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&, contracts::ModuleRef&)> change;
        std::string_view code;
        const char* message;  // nullptr: accepted
    };
    const Case cases[] = {
        {"an extra empty folder",
         [](const fs::path& f, auto&) { fs::create_directories(f / "payload/empty"); },
         code::module_file_list_mismatch, nullptr},
        {"an extra empty file",
         [](const fs::path& f, auto&) { storage::testing::write_file(f / "payload/x", ""); },
         code::module_file_list_mismatch, "Состав установленной версии изменён"},
        {"a missing file", [](const fs::path& f, auto&) { fs::remove(f / "payload/lib/data.txt"); },
         code::module_file_list_mismatch, "Состав установленной версии изменён"},
        {"a changed byte",
         [](const fs::path& f, auto&) {
             storage::testing::write_file(f / "payload/lib/data.txt", "Some data");
         },
         code::module_hash_mismatch, "Установленный файл повреждён"},
        {"a longer file",
         [](const fs::path& f, auto&) {
             storage::testing::write_file(f / "payload/lib/data.txt", "some data!");
         },
         code::module_size_mismatch, "Размер установленного файла изменён"},
        {"a link inside",
         [](const fs::path& f, auto&) { fs::create_directory_symlink("/tmp", f / "payload/l"); },
         code::module_file_type_invalid, "В установленном модуле найдена ссылка"},
        {"module.json as a folder",
         [](const fs::path& f, auto&) {
             fs::remove(f / "module.json");
             fs::create_directory(f / "module.json");
         },
         code::module_file_type_invalid, "Метаданные установленного модуля повреждены"},
        {"module.json as a link",
         [](const fs::path& f, auto&) {
             fs::rename(f / "module.json", f / "real.json");
             fs::create_symlink(f / "real.json", f / "module.json");
         },
         code::module_file_type_invalid, "Метаданные установленного модуля повреждены"},
        {"a version differing in its build metadata",
         [](const fs::path&, contracts::ModuleRef& ref) {
             ref.version = testing::ver("1.0.0+other");
         },
         code::module_ref_invalid, "Установленная версия не соответствует ссылке"},
        {"a missing folder", [](const fs::path& f, auto&) { fs::remove_all(f); },
         code::file_not_found, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = extracted();
        auto ref = e.module_ref;
        c.change(e.folder, ref);
        auto r = verify_installed_version(e.folder, ref, trust.state, core);
        if (c.message == nullptr && c.code == code::module_file_list_mismatch) {
            EXPECT_TRUE(r) << r.error().to_text();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, c.code);
        if (c.message) {
            EXPECT_EQ(r.error().message, c.message);
        }
    }
}

TEST_F(Extract, ARevokedArchiveIsRefusedBeforeAnyFileIsRead) {
    auto e = extracted();
    fs::remove_all(e.folder);
    auto revoking = trust.signed_by_root(testing::trust_document(
        2, {{"author", trust.author.public_base64()}}, {}, {e.module_ref.archive_sha256}));
    ASSERT_TRUE(verify_trust_document(trust.state, revoking.bytes, revoking.signature));
    auto r = verify_installed_version(e.folder, e.module_ref, trust.state, core);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, code::module_artifact_revoked);
}

}  // namespace
}  // namespace wordmere::modules
