// Opening articles under leases, resource reads with ranges, the origin check, and leases
// keeping versions from removal.

#include <unistd.h>

#include "published_package.hpp"
#include "wordmere/article/article_css.hpp"
#include "wordmere/base/random.hpp"

namespace wordmere::library::testing {
namespace {

// Fixture that publishes small packages into the test service and looks into the lease tables
// directly, so a test can compare what a call answers with the number of leases it leaves behind.
class ArticleTest : public LibraryTest {
  protected:
    PublishedPackage publish(const PackageSpec& spec) {
        return publish_package(service(), dir_.path(), spec);
    }
    ResourceAccess access() { return service().resource_access(); }
    LeaseTables& leases() { return *state().leases; }

    // One entry "дом" with a 1000-byte picture, an empty sound and a key the package lacks.
    PublishedPackage publish_house() {
        PackageSpec spec;
        spec.entries = {article_entry("s1", "дом", "<p>дом <img src=\"pic.png\"></p>", {},
                                      {"pic.png", "nothing.png", "empty.wav"}),
                        article_entry("s2", "кот")};
        // Makes "кот" a child of "дом", so opening it must name a parent. It lists no resources,
        // which also lets its lease stand for one that does not cover the picture.
        spec.entries[1].parent_source_id = "s1";
        spec.resources = {{"pic.png", std::string(1000, 'p')}, {"empty.wav", ""}};
        return publish(spec);
    }
    // Entry ids are given at publishing, so tests name entries by source id and look the real id
    // up here. An unknown source id throws from at() and fails the test on the spot.
    records::EntryRef ref(const PublishedPackage& p, const std::string& source_id,
                          std::string id = "dict", std::string version = "v1") {
        return {std::move(id), std::move(version), p.entry_ids.at(source_id)};
    }
    std::string read_all(ResourceRead& read) {
        std::string out;
        // Smaller than the 1000-byte picture on purpose of the loop: a whole read takes at least
        // four turns, such as 300 + 300 + 300 + 100, before the one that returns 0.
        std::byte buffer[300];
        for (;;) {
            auto n = read.body.read(buffer);
            EXPECT_TRUE(n);
            // A failed read ends the loop as well as the end of the body does, so a broken body
            // cannot spin here; the expectation above has already recorded the failure.
            if (!n || *n == 0) break;
            out.append(reinterpret_cast<const char*>(buffer), *n);
        }
        return out;
    }
};

// Opens one article twice and its child once. Each opening gets a lease of its own, and the
// resource links are built from that lease.
TEST_F(ArticleTest, AnArticleOpensWithItsResourcesUnderANewLease) {
    const auto p = publish_house();
    auto view = access().open_article(ref(p, "s1"));
    ASSERT_TRUE(view) << view.error().to_text();
    EXPECT_TRUE(base::is_uuid_v4_text(view->lease_id));
    EXPECT_EQ(view->entry, ref(p, "s1"));
    EXPECT_FALSE(view->parent);
    EXPECT_EQ(view->headword, "дом");
    EXPECT_EQ(view->dictionary_title, "Толковый");
    EXPECT_EQ(view->stylesheet, article::builtin_article_stylesheet());
    // Pins the length of the built-in stylesheet, so an edit that changes its size has to change
    // this number too.
    EXPECT_EQ(view->stylesheet.size(), 1308u);
    // Three keys are listed but two resources come back: "nothing.png" is not in the package and
    // turns into the diagnostic checked below, while the article still opens.
    ASSERT_EQ(view->resources.size(), 2u);
    const auto& pic = view->resources[0];
    EXPECT_EQ(pic.resource_id, p.resource_ids.at("pic.png"));
    EXPECT_EQ(pic.mime, "image/png");
    EXPECT_EQ(pic.bytes, 1000u);
    // The base already ends in "/", so a link is the base, the lease id, a slash and the resource
    // id.
    EXPECT_EQ(pic.uri, "wordmere-resource://localhost/" + view->lease_id + "/" + pic.resource_id);
    EXPECT_NE(view->html.find(pic.uri), std::string::npos) << view->html;
    ASSERT_EQ(view->diagnostics.size(), 1u);
    EXPECT_EQ(view->diagnostics[0].code, code::missing_resource);
    EXPECT_EQ(view->diagnostics[0].message, "Ресурс недоступен: nothing.png");
    EXPECT_EQ(leases().version_count("dict", "v1"), 1u);

    auto again = access().open_article(ref(p, "s1"));
    ASSERT_TRUE(again);
    // A second opening does not reuse the first lease, and since the lease id is part of the link,
    // the same picture gets a different address.
    EXPECT_NE(again->lease_id, view->lease_id);
    EXPECT_NE(again->resources[0].uri, pic.uri);

    auto child = access().open_article(ref(p, "s2"));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parent, std::optional<records::EntryRef>(ref(p, "s1")));
    EXPECT_TRUE(child->resources.empty());
    EXPECT_TRUE(child->diagnostics.empty());
    // Two openings of "s1" and one of "s2", none of them released.
    EXPECT_EQ(leases().version_count("dict", "v1"), 3u);
}

// The first case stops at the version. The second names a version that exists and fails only at
// the entry, so any hold taken on the way must be given back for the counts at the end to be zero.
TEST_F(ArticleTest, OpeningFailsCleanlyWithoutLeavingALease) {
    publish_house();
    struct Case {
        const char* name;
        records::EntryRef entry;
        std::string_view code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"unknown version",
         {"dict", "v9", "x"},
         code::version_unavailable,
         "Версия словаря недоступна"},
        {"unknown entry", {"dict", "v1", "nope"}, code::entry_not_found, "Статья не найдена"},
    };
    for (const auto& c : cases) {
        auto view = access().open_article(c.entry);
        ASSERT_FALSE(view) << c.name;
        EXPECT_EQ(view.error().code, c.code) << c.name;
        EXPECT_EQ(view.error().message, c.message) << c.name;
    }
    EXPECT_EQ(leases().version_count("dict", "v1"), 0u);
    EXPECT_EQ(leases().article_count(), 0u);
}

// Two refusals for a version the catalog does list: its folder holds another version's package, or
// a removal has claimed it.
TEST_F(ArticleTest, AMismatchedPackageAndAClaimedVersionAreRefused) {
    const auto p = publish_house();
    // The folder of v2 holds the package of v1.
    PackageSpec second;
    second.dictionary_version = "v2";
    second.entries = {article_entry("s1", "дом")};
    const auto q = publish(second);
    fs::remove_all(q.folder);
    fs::copy(p.folder, q.folder, fs::copy_options::recursive);
    // The entry id comes from the v1 package that now lies in the v2 folder, so the entry itself
    // can be found there. The refusal must come from comparing the package's identity with the
    // requested version.
    auto mismatch = access().open_article({"dict", "v2", p.entry_ids.at("s1")});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().code, code::dictionary_mismatch);

    auto claim = leases().claim_version_for_removal("dict", "v1");
    ASSERT_TRUE(claim);
    auto claimed = access().open_article(ref(p, "s1"));
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().code, code::version_unavailable);
    EXPECT_EQ(claimed.error().message, "Версия словаря уже удаляется");
    // Giving the claim up makes the version open again, which shows that the refusal came from the
    // claim and not from a change to the package.
    claim->release();
    EXPECT_TRUE(access().open_article(ref(p, "s1")));
}

// Ranges count from 0 and include both ends. An end beyond the file is cut to its last byte: 10 to
// 5000 of 1000 bytes gives 10 to 999, which is 990 bytes. A read without a range answers 200 and
// any accepted range 206, even one that covers the whole file.
TEST_F(ArticleTest, ResourceReadsHonourOneRange) {
    const auto p = publish_house();
    auto view = access().open_article(ref(p, "s1"));
    ASSERT_TRUE(view);
    const std::string pic = p.resource_ids.at("pic.png");
    struct Case {
        const char* name;
        std::optional<ByteRange> range;
        std::uint16_t status;
        std::uint64_t first, last;
    };
    const std::vector<Case> ok = {
        {"whole", std::nullopt, 200, 0, 999},
        {"from 0", ByteRange{0, std::nullopt}, 206, 0, 999},
        {"10 to 5000", ByteRange{10, 5000}, 206, 10, 999},
        {"10 to 19", ByteRange{10, 19}, 206, 10, 19},
        {"last byte", ByteRange{999, std::nullopt}, 206, 999, 999},
    };
    for (const auto& c : ok) {
        auto read = access().read_resource(view->lease_id, pic, c.range);
        ASSERT_TRUE(read) << c.name << read.error().to_text();
        EXPECT_EQ(read->http_status, c.status) << c.name;
        EXPECT_EQ(read->mime, "image/png");
        EXPECT_EQ(read->total_bytes, 1000u);
        // Both ends belong to the range: 10 to 19 is 19 - 10 + 1 = 10 bytes.
        EXPECT_EQ(read->length, c.last - c.first + 1) << c.name;
        if (c.range) {
            EXPECT_EQ(read->range, (std::optional<std::pair<std::uint64_t, std::uint64_t>>(
                                       std::pair{c.first, c.last})));
        } else {
            EXPECT_FALSE(read->range);
        }
        // The picture is one letter repeated, so this compares the number of bytes delivered;
        // where they start is checked through the range above.
        EXPECT_EQ(read_all(*read), std::string(read->length, 'p')) << c.name;
    }
    // The last byte has offset 999, so a start of 1000 is already past the end; the other range
    // ends before it starts.
    for (const auto range : {ByteRange{1000, std::nullopt}, ByteRange{20, 10}}) {
        auto read = access().read_resource(view->lease_id, pic, range);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, code::range_not_satisfiable);
    }
    // The missing "nothing.png" takes no place in the list, so index 1 is "empty.wav".
    const std::string empty = view->resources[1].resource_id;
    auto whole = access().read_resource(view->lease_id, empty, std::nullopt);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->length, 0u);
    EXPECT_EQ(read_all(*whole), "");
    // An empty file has no byte 0, so even the open range from 0 is refused, although the read
    // without a range succeeds with length 0.
    auto ranged = access().read_resource(view->lease_id, empty, ByteRange{0, std::nullopt});
    ASSERT_FALSE(ranged);
    EXPECT_EQ(ranged.error().code, code::range_not_satisfiable);
}

// Checks the code of each refusal: first for bad ids and leases, then for a file that changes on
// disk under a live lease, and last for a lease that was released.
TEST_F(ArticleTest, ResourceReadsAreRefusedByTheirOwnCodes) {
    const auto p = publish_house();
    auto view = access().open_article(ref(p, "s1"));
    ASSERT_TRUE(view);
    // This lease is live but belongs to an article without resources, so its refusal is about the
    // resource and not about an expired lease.
    auto other = access().open_article(ref(p, "s2"));
    ASSERT_TRUE(other);
    const std::string pic = p.resource_ids.at("pic.png");
    std::string upper = pic;
    // The cast to unsigned char matters: std::toupper is undefined for a negative char.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* name;
        std::string lease, resource;
        std::string_view code;
    };
    const std::vector<Case> cases = {
        {"upper-case id", view->lease_id, upper, code::unsafe_resource_path},
        {"query after the id", view->lease_id, pic + "?x=1", code::unsafe_resource_path},
        {"unknown lease", "00000000-0000-4000-8000-000000000000", pic, code::lease_expired},
        {"another article's resource", other->lease_id, pic, code::resource_not_allowed},
    };
    for (const auto& c : cases) {
        auto read = access().read_resource(c.lease, c.resource, std::nullopt);
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.error().code, c.code) << c.name;
    }

    // Resource files are stored under their resource id, so the test can replace one behind the
    // service's back.
    const fs::path file = p.folder / "resources" / pic;
    fs::remove(file);
    put_file(file, std::string(1000, 'q'));  // same size, other bytes: served as it is
    {
        // The block ends this read before the file is replaced again. A body that is still alive
        // holds the version too and would raise the count checked further down.
        auto same = access().read_resource(view->lease_id, pic, std::nullopt);
        ASSERT_TRUE(same);
        EXPECT_EQ(read_all(*same), std::string(1000, 'q'));
    }
    fs::remove(file);
    // One byte less than the 1000 bytes the package was published with, and the read is refused
    // before any body is handed out.
    put_file(file, std::string(999, 'q'));
    auto shorter = access().read_resource(view->lease_id, pic, std::nullopt);
    ASSERT_FALSE(shorter);
    EXPECT_EQ(shorter.error().code, code::resource_corrupted);
    EXPECT_EQ(shorter.error().message, "Размер ресурса изменился");
    fs::remove(file);
    auto gone = access().read_resource(view->lease_id, pic, std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code, code::resource_not_found);
    EXPECT_EQ(gone.error().message, "Файл ресурса отсутствует");

    // Failed reads leave the article's own count alone.
    EXPECT_EQ(leases().version_count("dict", "v1"), 2u);
    // Only the first of these three calls has an effect. Releasing the same lease again, or an id
    // that was never issued, must not take away the hold of the other article, so the count goes
    // from 2 to 1 and not lower.
    access().release_article(view->lease_id);
    access().release_article(view->lease_id);
    access().release_article("never issued");
    auto released = access().read_resource(view->lease_id, pic, std::nullopt);
    ASSERT_FALSE(released);
    EXPECT_EQ(released.error().code, code::lease_expired);
    EXPECT_EQ(released.error().message, "Статья уже закрыта; откройте её повторно");
    EXPECT_EQ(leases().version_count("dict", "v1"), 1u);
}

// Takes one version through its states: held by an article and a body, held by the body alone,
// idle, claimed for removal, and idle again.
TEST_F(ArticleTest, AVersionIsClaimedOnlyOnceNoArticleOrBodyHoldsIt) {
    const auto p = publish_house();
    auto view = access().open_article(ref(p, "s1"));
    ASSERT_TRUE(view);
    // The read holds the version on its own, apart from the article's lease, so releasing the
    // article cannot pull the files from under a running stream.
    auto read = access().read_resource(view->lease_id, p.resource_ids.at("pic.png"), std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_FALSE(leases().version_is_idle("dict", "v1"));
    EXPECT_FALSE(leases().claim_version_for_removal("dict", "v1"));
    access().release_article(view->lease_id);
    EXPECT_FALSE(leases().claim_version_for_removal("dict", "v1"));  // the body still streams
    { auto done = std::move(*read); }
    // The read was moved into a variable local to the block above and destroyed there, which ended
    // the last hold.
    EXPECT_TRUE(leases().version_is_idle("dict", "v1"));
    auto claim = leases().claim_version_for_removal("dict", "v1");
    ASSERT_TRUE(claim);
    // A claimed version is not idle although nobody reads it. That keeps a second claim out, and
    // both ways of taking a lease are refused while the claim lives.
    EXPECT_FALSE(leases().version_is_idle("dict", "v1"));
    EXPECT_FALSE(leases().claim_version_for_removal("dict", "v1"));
    auto lease = leases().acquire_version_lease("dict", "v1");
    ASSERT_FALSE(lease);
    EXPECT_EQ(lease.error().message, "Версия словаря уже удаляется");
    auto article = leases().register_article_lease("id", "dict", "v1", {});
    ASSERT_FALSE(article);
    EXPECT_EQ(article.error().code, code::version_unavailable);
    // Destroying the claim frees the version just as an explicit release() does, so an abandoned
    // removal does not block the version.
    claim.reset();
    EXPECT_TRUE(leases().version_is_idle("dict", "v1"));
    EXPECT_TRUE(leases().acquire_version_lease("dict", "v1"));
}

TEST_F(ArticleTest, OnlyTheInternalBaseOrALoopbackOriginIsAccepted) {
    struct Case {
        const char* origin;
        const char* refusal;  // none: accepted
    };
    const char* kNotLocal = "Ресурсы доступны только через локальную службу";
    // Most refused rows differ from the accepted loopback address in one point. Port 80 is refused
    // like a missing port because it is the default of http, and "localhost" is refused as a name
    // even though it usually means the same machine. Text that does not parse gets a message of
    // its own.
    const std::vector<Case> cases = {
        {"wordmere-resource://localhost/", nullptr},
        {"http://127.0.0.1:49152/", nullptr},
        {"http://127.0.0.1/", kNotLocal},
        {"http://127.0.0.1:80/", kNotLocal},
        {"http://localhost:49152/", kNotLocal},
        {"http://127.0.0.1:49152/res/", kNotLocal},
        {"https://127.0.0.1:49152/", kNotLocal},
        {"http://127.0.0.1:49152/?q", kNotLocal},
        {"http://127.0.0.1:49152/#f", kNotLocal},
        {"http://user:pw@127.0.0.1:49152/", kNotLocal},
        // Without its final "/" the base would run into the lease id.
        {"http://127.0.0.1:49152", kNotLocal},
        {"not a url", "Некорректный адрес локальных ресурсов"},
    };
    for (const auto& c : cases) {
        auto r = check_resource_origin(access(), c.origin);
        if (!c.refusal) {
            ASSERT_TRUE(r) << c.origin << r.error().to_text();
            // The base is kept letter for letter, since links are made by appending to it.
            EXPECT_EQ(r->resource_base, c.origin);
        } else {
            ASSERT_FALSE(r) << c.origin;
            EXPECT_EQ(r.error().code, code::invalid_resource_origin) << c.origin;
            EXPECT_EQ(r.error().message, c.refusal) << c.origin;
        }
    }
    const auto p = publish_house();
    // The check answers with an access object that carries the new base, and articles opened
    // through that object link to it.
    auto rebased = check_resource_origin(access(), "http://127.0.0.1:49152/");
    ASSERT_TRUE(rebased);
    auto view = rebased->open_article(ref(p, "s1"));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->resources[0].uri,
              "http://127.0.0.1:49152/" + view->lease_id + "/" + view->resources[0].resource_id);
}

// Publishing v2 under the same dictionary id makes it the active version. v1 is still in the
// catalog, but a check for it is refused.
TEST_F(ArticleTest, CheckingAVersionWantsTheActiveOne) {
    PackageSpec spec;
    spec.entries = {article_entry("s1", "дом")};
    publish(spec);
    spec.dictionary_version = "v2";
    publish(spec);
    EXPECT_TRUE(access().check_dictionary_version("dict", "v2"));
    auto old = access().check_dictionary_version("dict", "v1");
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().code, code::dictionary_version_changed);
    EXPECT_EQ(old.error().message, "Словарь изменился. Выберите его повторно.");
    // The refused check leaves no hold on the old version.
    EXPECT_EQ(leases().version_count("dict", "v1"), 0u);
    auto kept = access().check_dictionary_version("dict", "v2");
    ASSERT_TRUE(kept);
    // The count is 1 and not 2: the first check of v2 returned a temporary that was gone at the
    // end of its statement, while this one is kept in a variable.
    EXPECT_EQ(leases().version_count("dict", "v2"), 1u);
}

TEST_F(ArticleTest, MdxStylesheetsAreAddedWithinTheirBudget) {
    PackageSpec spec;
    // Stylesheets of the package are expected here because the package names the MDX importer.
    spec.importer_id = std::string(kMdxImporterId);
    // Three links for three outcomes: a small sheet that is added, one that is too big, and a
    // picture that is no stylesheet at all.
    const std::string html =
        "<link rel=\"stylesheet\" href=\"a.css\"><link rel=\"stylesheet\" href=\"big.css\">"
        "<link rel=\"stylesheet\" href=\"pic.png\"><p class=\"x\">дом</p>";
    spec.entries = {article_entry("s1", "дом", html)};
    // The second sheet is 262145 spaces, one byte more than 256 * 1024.
    spec.resources = {{"a.css", ".x { color: red; background: url(missing.png); }"},
                      {"big.css", std::string(262145, ' ')},
                      {"pic.png", "png"}};
    const auto p = publish(spec);
    auto view = access().open_article(ref(p, "s1"));
    ASSERT_TRUE(view) << view.error().to_text();
    const auto builtin = article::builtin_article_stylesheet();
    // The built-in rules come first and the package's after them, so cutting off the built-in
    // length leaves just what the package added.
    ASSERT_TRUE(view->stylesheet.starts_with(builtin));
    const std::string added = view->stylesheet.substr(builtin.size());
    EXPECT_NE(added.find("color: red"), std::string::npos) << added;
    EXPECT_EQ(added.find("    "), std::string::npos);  // the big one is left out
    // "big.css" and "pic.png" are both in the package, so the one thing missing is "missing.png",
    // which the added sheet names. Leaving a sheet out adds no diagnostic.
    ASSERT_EQ(view->diagnostics.size(), 1u);
    EXPECT_EQ(view->diagnostics[0].code, code::missing_resource);
    EXPECT_TRUE(view->resources.empty());
}

}  // namespace
}  // namespace wordmere::library::testing
