/*
 * Builds module host configurations in temporary folders and checks what module_host_config sets
 * up and what it refuses. A root key signs a trust document, the document names the release key,
 * and the three texts go in together with the application data folder and the profile path. On
 * success the result owns a module manager that holds the module root until it is destroyed. The
 * refusals cover profile paths that name no folder, profiles that overlap the module root, and
 * trust texts that fail to decode or verify.
 */
#include "wordmere/shell/module_host_config.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "signing.hpp"
#include "wordmere/base/base64.hpp"
#include "wordmere/contracts/trust.hpp"
#include "wordmere/model/codes/startup.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace {

using namespace wordmere;
using namespace wordmere::shell;
namespace fs = std::filesystem;
using modules::testing::TestKey;
using storage::testing::TempFolder;

// A root and a separate release key, as the build's own root is made.
struct TestRoot {
    TestKey root;
    TestKey release;

    // Revision 1 with a single key named "author"; the first test reads both back from the
    // manager's trust state.
    std::string document() const {
        return modules::testing::trust_document(1, {{"author", release.public_base64()}});
    }
    // The signature covers the raw document under the trust domain, not its base64 form. Encoding
    // comes last, so a case that alters a text has to decode it, change the bytes and encode it
    // again.
    TrustRootTexts texts() const {
        const auto doc = document();
        return {root.public_base64(), base::base64_encode(doc),
                base::base64_encode(root.sign(contracts::kTrustDomain, doc))};
    }
};

TEST(ModuleHostConfig, OpensTheManagerUnderTheAppDataFolder) {
    const TempFolder folder;
    const TestRoot keys;
    // Neither the application data folder nor its parent exists yet.
    const auto app_data = folder / "home/data/wm";
    auto config = module_host_config(app_data, app_data / "profile", keys.texts());
    ASSERT_TRUE(config) << config.error().to_text();

    EXPECT_TRUE(fs::is_directory(app_data / "modules"));
    // The profile path is only checked here, not created, although the module root beside it is.
    EXPECT_FALSE(fs::exists(app_data / "profile"));
    // The manager reports the resolved path, so the expected one is made canonical too; a
    // temporary folder reached through a symlink would otherwise compare unequal.
    EXPECT_EQ(config->module_manager->root(), fs::canonical(app_data / "modules"));
    const auto& caps = config->core_capabilities;
    EXPECT_EQ(caps.core_version.to_string(), "0.4.20");
    EXPECT_EQ(caps.target, contracts::kCoreTarget);
    EXPECT_EQ(caps.permissions,
              (std::set<std::string>{"article.read", "export.run", "export.write", "import.emit",
                                     "jobs.import", "jobs.read", "library.read", "library.write",
                                     "package.read", "source.read", "source.select"}));
    EXPECT_EQ(config->module_manager->capabilities(), caps);

    // The document's release key signs modules; the root only signs trust documents.
    const auto trust = config->module_manager->copy_trust_state();
    EXPECT_EQ(trust.revision, 1u);
    ASSERT_EQ(trust.keys.size(), 1u);
    EXPECT_EQ(trust.keys.at("author").public_key, keys.release.public_base64());

    // The manager holds the module root for as long as it lives.
    auto second = module_host_config(app_data, app_data / "profile", keys.texts());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, model::code::module_registry_in_use);
    // Destroying the manager releases the module root, which lets the same call succeed on the
    // next line.
    config->module_manager.reset();
    EXPECT_TRUE(module_host_config(app_data, app_data / "profile", keys.texts()));
}

TEST(ModuleHostConfig, TheBuiltInRootVerifiesAndNamesASeparateReleaseKey) {
    const auto builtin = builtin_trust_root();
    // A 32-byte key takes 44 base64 characters: ten full groups of three bytes give 40, and the
    // last two bytes give three characters and one "=".
    EXPECT_EQ(builtin.root_key.size(), 44u);
    EXPECT_EQ(base::base64_decode(builtin.document)->size(), 154u);
    EXPECT_EQ(base::base64_decode(builtin.signature)->size(), 64u);

    const TempFolder folder;
    auto config = module_host_config(folder / "wm", folder / "wm/profile", builtin);
    ASSERT_TRUE(config) << config.error().to_text();
    const auto trust = config->module_manager->copy_trust_state();
    ASSERT_TRUE(trust.keys.contains("author"));
    EXPECT_NE(trust.keys.at("author").public_key, builtin.root_key);
    EXPECT_FALSE(trust.keys.at("author").validation);
}

TEST(ModuleHostConfig, RefusesAProfileThatNamesNoFolder) {
    const TempFolder folder;
    const TestRoot keys;
    // None of these ends in a usable folder name under an absolute path: the root and the empty
    // path have no name, "profile" is relative, and the last two end in a dot component.
    for (const fs::path& profile : {fs::path("/"), fs::path(""), fs::path("profile"),
                                   folder / "wm/profile/..", folder / "wm/profile/."}) {
        auto config = module_host_config(folder / "wm", profile, keys.texts());
        ASSERT_FALSE(config) << profile;
        EXPECT_EQ(config.error().code, model::code::invalid_profile) << profile;
        EXPECT_EQ(config.error().message, "Некорректный профиль");
    }
    // A trailing separator still names the folder.
    EXPECT_TRUE(
        module_host_config(folder / "wm", folder.path().string() + "/wm/profile/", keys.texts()));
}

TEST(ModuleHostConfig, TheModuleRootStaysOutOfTheProfile) {
    const TempFolder folder;
    const TestRoot keys;
    const auto app_data = folder / "wm";
    fs::create_directories(folder / "elsewhere");
    // "link" leads into the module root, so a profile under it lies inside the root.
    fs::create_directories(app_data / "modules");
    fs::create_directory_symlink(app_data / "modules", folder / "link");
    // Overlap is refused in both directions. The profile may not be the module root or lie below
    // it, and it may not be the folder that contains it, which is why app_data itself is in the
    // list. The path through the link shows that symlinks are resolved before the comparison, even
    // though its last component does not exist.
    for (const fs::path& profile :
         {app_data / "modules", app_data / "modules/profile", app_data / "modules/a/b",
          fs::path(app_data), folder / "link/profile"}) {
        auto config = module_host_config(app_data, profile, keys.texts());
        ASSERT_FALSE(config) << profile;
        EXPECT_EQ(config.error().code, model::code::module_root_invalid) << profile;
        EXPECT_EQ(config.error().message, "Module root должен быть отдельно от профиля");
    }
    // A sibling whose name only begins like the root's is apart from it.
    EXPECT_TRUE(module_host_config(app_data, app_data / "modules-profile", keys.texts()));
}

TEST(ModuleHostConfig, RefusesABrokenTrustRoot) {
    const TestRoot keys;
    const TestKey stranger;
    const auto good = keys.texts();
    // Flips the lowest bit of the last decoded byte. The result is still well-formed base64 of the
    // same length, so the case gets past decoding and fails at the signature check. The text must
    // decode to at least one byte, since back() needs one.
    const auto flip_last_byte = [](const std::string& text) {
        auto bytes = *base::base64_decode_to_string(text);
        bytes.back() = static_cast<char>(bytes.back() ^ 1);
        return base::base64_encode(bytes);
    };
    struct Case {
        const char* name;
        std::function<void(TrustRootTexts&)> tamper;
        std::string_view code;
        std::string message;
    };
    // The cases follow the stages of the check. Text that is not strict base64 fails first; a
    // dropped "=" or one extra character is enough. A key that decodes to 31 bytes has its own
    // message under the same code. A 63-byte signature shares its code with a signature that does
    // not verify, so the message is what tells the two apart.
    const Case cases[] = {
        {"key not base64", [](TrustRootTexts& t) { t.root_key = "not base64!"; },
         model::code::module_trust_invalid, "Некорректная конфигурация доверия"},
        {"key without its padding", [](TrustRootTexts& t) { t.root_key.pop_back(); },
         model::code::module_trust_invalid, "Некорректная конфигурация доверия"},
        {"31-byte key",
         [](TrustRootTexts& t) { t.root_key = base::base64_encode(std::string(31, 'k')); },
         model::code::module_trust_invalid, "Root key должен иметь 32 bytes"},
        {"document not base64", [](TrustRootTexts& t) { t.document = "{}"; },
         model::code::module_trust_invalid, "Некорректная конфигурация доверия"},
        {"signature not base64", [](TrustRootTexts& t) { t.signature += "A"; },
         model::code::module_trust_invalid, "Некорректная конфигурация доверия"},
        {"flipped signature byte",
         [&](TrustRootTexts& t) { t.signature = flip_last_byte(t.signature); },
         model::code::trust_signature_invalid, "Подпись доверия не подтверждена"},
        {"document changed after signing",
         [&](TrustRootTexts& t) { t.document = flip_last_byte(t.document); },
         model::code::trust_signature_invalid, "Подпись доверия не подтверждена"},
        {"signed by another key",
         [&](TrustRootTexts& t) {
             // A well-formed signature over the right document and domain, so the key is the one
             // thing that differs from the good texts.
             t.signature =
                 base::base64_encode(stranger.sign(contracts::kTrustDomain, keys.document()));
         },
         model::code::trust_signature_invalid, "Подпись доверия не подтверждена"},
        {"short signature",
         [](TrustRootTexts& t) { t.signature = base::base64_encode(std::string(63, 's')); },
         model::code::trust_signature_invalid, "Повреждена подпись доверия"},
    };
    // Each case gets a new folder and a new copy of the good texts. A shared folder could hold a
    // module root left by another case, and the last check would then say nothing about this one.
    for (const auto& c : cases) {
        const TempFolder folder;
        auto texts = good;
        c.tamper(texts);
        auto config = module_host_config(folder / "wm", folder / "wm/profile", texts);
        ASSERT_FALSE(config) << c.name;
        EXPECT_EQ(config.error().code, c.code) << c.name;
        EXPECT_EQ(config.error().message, c.message) << c.name;
        // No manager was opened: the module root is not even created.
        EXPECT_FALSE(fs::exists(folder / "wm/modules")) << c.name;
    }
}

}  // namespace
