#include "wordmere/modules/catalog.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "catalog_fixture.hpp"
#include "modules_test_support.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using contracts::CatalogEntry;
using testing::catalog_json;
using testing::entry;

TEST(PublicHttpsUrl, SchemeHostAndNoCredentialsOrFragment) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://example.org/catalog.json", true},
        {"HTTPS://Example.org/catalog.json", true},
        {"https://example.org:8443/c.json?channel=beta", true},
        {"http://example.org/catalog.json", false},
        {"https://user@example.org/catalog.json", false},
        {"https://user:secret@example.org/catalog.json", false},
        {"https://:secret@example.org/catalog.json", false},
        {"https://example.org/catalog.json#top", false},
        {"https://example.org/catalog.json#", false},
        {"file:///etc/passwd", false},
    };
    for (const auto& c : cases) {
        auto url = base::parse_url(c.url);
        ASSERT_TRUE(url) << c.url;
        EXPECT_EQ(is_public_https_url(*url), c.accepted) << c.url;
    }
}

class CatalogVerify : public ::testing::Test {
  protected:
    testing::TrustFixture trust;

    Result<VerifiedCatalog> verify(const std::string& doc,
                                   const std::optional<PreviousCatalog>& previous = {}) {
        return verify_module_catalog(doc, testing::catalog_sig(trust, doc), trust.state, previous);
    }
};

TEST_F(CatalogVerify, AGoodCatalogGivesItsEntriesDigestAndRevision) {
    const std::vector<CatalogEntry> entries = {entry("xq.fenowl.b", "1.0.0", 'b'),
                                               entry("xq.fenowl.a", "2.0.0", 'a')};
    const std::string doc = catalog_json(7, entries);
    auto v = verify(doc);
    ASSERT_TRUE(v) << v.error().to_text();
    EXPECT_EQ(v->revision, 7u);
    EXPECT_EQ(v->snapshot.revision, 7u);
    EXPECT_EQ(v->snapshot.entries, entries);  // document order
    EXPECT_EQ(v->sha256, base::sha256_hex(doc).value());
}

TEST_F(CatalogVerify, SizeLimitIsInclusive) {
    std::string doc = catalog_json(1, {entry("xq.fenowl.a", "1.0.0", 'a')});
    doc.resize(kMaxCatalogBytes, ' ');  // trailing white space is allowed
    EXPECT_TRUE(verify(doc));
    doc.push_back(' ');
    auto v = verify(doc);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().code, code::module_catalog_oversize);
    EXPECT_EQ(v.error().message, "Каталог модулей слишком велик");
}

TEST_F(CatalogVerify, SignatureAndDocumentFailuresPassThrough) {
    const std::string doc = catalog_json(1, {entry("xq.fenowl.a", "1.0.0", 'a')});
    // Signed under another domain, or over other bytes.
    auto other_domain = verify_module_catalog(
        doc, trust.author.detached("author", contracts::kModuleDomain, doc), trust.state, {});
    ASSERT_FALSE(other_domain);
    EXPECT_EQ(other_domain.error().code, code::module_signature_invalid);
    auto page = verify_module_catalog("<html>moved</html>", testing::catalog_sig(trust, doc),
                                      trust.state, {});
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().code, code::module_signature_invalid);
    EXPECT_EQ(verify("{\"entries\":[],\"revision\":1,\"revision\":2}").error().code,
              code::module_json_invalid);
}

TEST_F(CatalogVerify, RevisionAgainstThePreviousCatalog) {
    const std::string doc = catalog_json(5, {entry("xq.fenowl.a", "1.0.0", 'a')});
    const std::string sha = base::sha256_hex(doc).value();
    struct Case {
        const char* name;
        PreviousCatalog previous;
        std::string_view code;
        const char* message;
    };
    const Case cases[] = {
        {"same revision, same bytes", {sha, 5}, "", ""},
        {"higher revision", {testing::digest('f'), 4}, "", ""},
        {"lower revision", {sha, 6}, code::module_catalog_stale, "Каталог модулей устарел"},
        {"same revision, other bytes",
         {testing::digest('f'), 5},
         code::module_catalog_conflict,
         "Одна ревизия каталога имеет разное содержимое"},
    };
    for (const auto& c : cases) {
        auto v = verify(doc, c.previous);
        if (c.code.empty()) {
            EXPECT_TRUE(v) << c.name;
            continue;
        }
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error().code, c.code) << c.name;
        EXPECT_EQ(v.error().message, c.message) << c.name;
    }
}

TEST_F(CatalogVerify, RevisionZeroAndTheReleaseCount) {
    auto zero = verify(catalog_json(0, {}));
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().code, code::module_catalog_invalid);
    EXPECT_EQ(zero.error().message, "Недопустимая ревизия или число релизов");

    std::vector<CatalogEntry> many;
    for (int i = 0; i < 4096; ++i)
        many.push_back(entry("xq.fenowl.a", "1.0." + std::to_string(i), 'a'));
    EXPECT_TRUE(verify(catalog_json(1, many)));
    many.push_back(entry("xq.fenowl.a", "2.0.0", 'a'));
    EXPECT_EQ(verify(catalog_json(1, many)).error().code, code::module_catalog_invalid);
}

TEST_F(CatalogVerify, EachReleaseIsChecked) {
    struct Case {
        const char* name;
        std::function<void(std::vector<CatalogEntry>&)> edit;
        std::string_view code;
        const char* message;
    };
    const char* const invalid_ref = "Некорректная ссылка релиза в каталоге";
    const Case cases[] = {
        {"size 0", [](auto& e) { e[0].archive_bytes = 0; }, code::module_catalog_entry_invalid,
         invalid_ref},
        {"size above 256 MiB", [](auto& e) { e[0].archive_bytes = 268435457; },
         code::module_catalog_entry_invalid, invalid_ref},
        {"size of 256 MiB", [](auto& e) { e[0].archive_bytes = 268435456; }, "", ""},
        {"digest in upper case",
         [](auto& e) { e[0].module_ref.archive_sha256 = std::string(64, 'A'); },
         code::module_catalog_entry_invalid, invalid_ref},
        {"digest too short", [](auto& e) { e[0].module_ref.archive_sha256.pop_back(); },
         code::module_catalog_entry_invalid, invalid_ref},
        {"build metadata only in the reference",
         [](auto& e) { e[0].module_ref.version = testing::ver("1.0.0+a"); },
         code::module_catalog_entry_invalid, invalid_ref},
        {"another id", [](auto& e) { e[0].module_ref.id = "xq.fenowl.other"; },
         code::module_catalog_entry_invalid, invalid_ref},
        {"another target", [](auto& e) { e[0].module_ref.target = "any"; },
         code::module_catalog_entry_invalid, invalid_ref},
        {"manifest version 2", [](auto& e) { e[0].manifest.manifest_version = 2; },
         code::module_catalog_entry_invalid, invalid_ref},
        {"same release, other digest",
         [](auto& e) { e.push_back(entry("xq.fenowl.a", "1.0.0", 'c')); },
         code::module_version_conflict, "Релиз повторяется в каталоге"},
        {"same version, other build metadata",
         [](auto& e) { e.push_back(entry("xq.fenowl.a", "1.0.0+b", 'c')); }, "", ""},
        {"same version for another target",
         [](auto& e) {
             auto m = testing::worker_manifest("xq.fenowl.a", "1.0.0");
             m.target = "any";
             e.push_back(testing::entry_of(m, 'c'));
         },
         "", ""},
        {"address with credentials", [](auto& e) { e[0].url = "https://u:p@example.org/a"; },
         code::module_catalog_url_invalid,
         "Релиз должен иметь публичный HTTPS-адрес без credentials"},
        {"plain http address", [](auto& e) { e[0].url = "http://example.org/a"; },
         code::module_catalog_url_invalid,
         "Релиз должен иметь публичный HTTPS-адрес без credentials"},
        {"address that is no URL", [](auto& e) { e[0].url = "example.org/a.wmmod"; },
         code::module_catalog_url_invalid, "Некорректный адрес релиза"},
    };
    for (const auto& c : cases) {
        std::vector<CatalogEntry> entries = {entry("xq.fenowl.a", "1.0.0", 'a')};
        c.edit(entries);
        auto v = verify(catalog_json(1, entries));
        if (c.code.empty()) {
            EXPECT_TRUE(v) << c.name << ": " << v.error().to_text();
            continue;
        }
        ASSERT_FALSE(v) << c.name;
        EXPECT_EQ(v.error().code, c.code) << c.name;
        EXPECT_EQ(v.error().message, c.message) << c.name;
    }
}

TEST(CatalogAppReader, ObjectAndArrayForms) {
    const auto e = entry("xq.fenowl.a", "1.0.0", 'a');
    const std::string e_text = json::to_text(e);
    const std::string ref_array = "[\"xq.fenowl.a\",\"1.0.0\",\"" +
                                  std::string(contracts::kCoreTarget) + "\",\"" +
                                  testing::digest('a') + "\"]";
    const std::string e_array =
        "[" + ref_array + "," + json::to_text(e.manifest) + ",100,\"" + e.url + "\"]";
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"object", " {\"revision\":3,\"entries\":[" + e_text + "]}\n", true},
        {"object with an unknown member",
         "{\"signed_at\":[1,{}],\"entries\":[" + e_text + "],\"revision\":3}", true},
        {"array, entries first", "[[" + e_array + "],3]", true},
        {"revision first in the array", "[3,[" + e_text + "]]", false},
        {"array of three", "[[],3,4]", false},
        {"revision twice", "{\"entries\":[],\"revision\":3,\"revision\":3}", false},
        {"entries missing", "{\"revision\":3}", false},
        {"bytes after the value", "{\"entries\":[],\"revision\":3} x", false},
        {"entry array of three", "[[[" + ref_array + ",{},100]],3]", false},
    };
    for (const auto& c : cases) {
        auto read = catalog_snapshot_from_app_json(c.text);
        EXPECT_EQ(read.has_value(), c.ok) << c.name;
        if (read && c.ok && std::string_view(c.name) != "array, entries first") {
            EXPECT_EQ(read->revision, 3u) << c.name;
            EXPECT_EQ(read->entries, std::vector{e}) << c.name;
        }
    }
    auto array = catalog_snapshot_from_app_json("[[" + e_array + "],3]");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->entries, std::vector{e});

    const std::string deep = std::string(129, '[') + std::string(129, ']');
    auto too_deep =
        catalog_snapshot_from_app_json("{\"x\":" + deep + ",\"entries\":[],\"revision\":1}");
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().message, "recursion limit exceeded");
    EXPECT_EQ(catalog_entry_from_app_json(e_array).value(), e);
}

class StoredCatalog : public ::testing::Test {
  protected:
    storage::testing::TempFolder dir;
    testing::TrustFixture trust;
    std::unique_ptr<ModuleManager> manager =
        ModuleManager::open(dir / "modules", trust.state, testing::core()).value();

    void store(const std::string& doc, const std::string& signature) {
        auto db = manager->lock_module_registry();
        ASSERT_TRUE(store_module_catalog(*db, doc, signature));
    }
};

TEST_F(StoredCatalog, ReadForUseItIsVerifiedAgain) {
    EXPECT_TRUE(load_verified_catalog(*manager).value().entries.empty());
    EXPECT_EQ(load_verified_catalog(*manager).value().revision, 0u);

    const std::string doc = catalog_json(3, {entry("xq.fenowl.a", "1.1.0", 'b')});
    store(doc, testing::catalog_sig(trust, doc));
    auto loaded = load_verified_catalog(*manager);
    ASSERT_TRUE(loaded) << loaded.error().to_text();
    EXPECT_EQ(loaded->revision, 3u);
    EXPECT_EQ(loaded->entries[0].module_ref.version, testing::ver("1.1.0"));

    store(doc, testing::catalog_sig(trust, doc + " "));
    EXPECT_EQ(load_verified_catalog(*manager).error().code, code::module_signature_invalid);
    store("{\"entries\":", "sig");
    EXPECT_EQ(load_verified_catalog(*manager).error().code, code::module_json_invalid);
}

}  // namespace
}  // namespace wordmere::modules
