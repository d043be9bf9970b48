// Resolving the links of an open article: external addresses, entries of the origin package,
// and entries of the dictionaries a link names.

#include "published_package.hpp"

namespace wordmere::library::testing {
namespace {

// Publishes packages straight into the open library and resolves links as if the reader had one of
// their entries open.
class LinkTest : public LibraryTest {
  protected:
    PublishedPackage publish(const PackageSpec& spec) {
        return publish_package(service(), dir_.path(), spec);
    }
    // The link is looked up in the entry whose source id is "origin". A package resolved from must
    // have such an entry, or at() throws. The default id and version match those of PackageSpec,
    // so a test that changes them must pass its own.
    Result<records::LinkResolution> resolve(const PublishedPackage& p, const std::string& link,
                                            const std::string& id = "dict",
                                            const std::string& version = "v1") {
        return service().resource_access().resolve_link({id, version, p.entry_ids.at("origin")},
                                                        link);
    }
};

TEST_F(LinkTest, ExternalLinksPassOnlyAsHttpAddresses) {
    PackageSpec spec;
    // The junk is varied on purpose: a tab inside the host, two schemes other than http, the bytes
    // C2 85, which are the UTF-8 form of the control character U+0085, and text that is no
    // address.
    spec.entries = {article_entry(
        "origin", "дом", "<p>x</p>",
        {external_link("web", "HTTPS://example.org/a?b=1"),
         external_link("tab", "http://ex\tample.org/"),
         external_link("mail", "mailto:someone@example.org"),
         external_link("file", "file:///etc/passwd"),
         external_link("c1", "http://example.org/\xC2\x85"), external_link("junk", "not a url")})};
    const auto p = publish(spec);
    auto web = resolve(p, "web");
    ASSERT_TRUE(web) << web.error().to_text();
    ASSERT_TRUE(std::holds_alternative<records::LinkExternal>(*web));
    // The scheme was stored as HTTPS and comes back in lower case; path and query are unchanged.
    EXPECT_EQ(std::get<records::LinkExternal>(*web).url, "https://example.org/a?b=1");
    // These links exist in the entry, so the answer is a refused address, unlike the unknown id
    // below, which gives link_not_found.
    for (const char* id : {"tab", "mail", "file", "c1", "junk"}) {
        auto r = resolve(p, id);
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().code, code::unsafe_external_url) << id;
        EXPECT_EQ(r.error().message, "Неподдерживаемая внешняя ссылка");
    }
    auto unknown = resolve(p, "nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, code::link_not_found);
    // Resolving holds the version while it reads. Nothing may remain held after a success, a
    // refusal or an unknown id.
    EXPECT_EQ(state().leases->version_count("dict", "v1"), 0u);
}

TEST_F(LinkTest, EntryLinksResolveInTheOriginPackage) {
    PackageSpec spec;
    // "Кот" has to find the entry "кот", so targets are compared by search form. The last link
    // names a dictionary made only of blanks, which counts as naming none and searches the origin
    // package.
    spec.entries = {article_entry("origin", "дом", "<p>x</p>",
                                  {entry_link("one", "Кот"), entry_link("none", "собака"),
                                   entry_link("many", "лес"), entry_link("fifty", "поле"),
                                   entry_link("blank", "кот", std::string(" \t"))}),
                    article_entry("cat", "кот")};
    // 51 and 50 entries lie on either side of the limit of 50 candidates: the first list is cut
    // and marked truncated, the second is complete and must not be marked.
    for (int i = 0; i < 51; ++i)
        spec.entries.push_back(article_entry("forest" + std::to_string(i), "лес"));
    for (int i = 0; i < 50; ++i)
        spec.entries.push_back(article_entry("field" + std::to_string(i), "поле"));
    const auto p = publish(spec);

    auto one = resolve(p, "one");
    ASSERT_TRUE(one) << one.error().to_text();
    ASSERT_TRUE(std::holds_alternative<records::LinkResolved>(*one));
    EXPECT_EQ(std::get<records::LinkResolved>(*one).entry,
              (records::EntryRef{"dict", "v1", p.entry_ids.at("cat")}));
    auto blank = resolve(p, "blank");
    ASSERT_TRUE(blank && std::holds_alternative<records::LinkResolved>(*blank));

    auto none = resolve(p, "none");
    ASSERT_TRUE(none && std::holds_alternative<records::LinkMissing>(*none));
    // A missing link is a normal result, not an error, and carries the target text as the link
    // gave it.
    EXPECT_EQ(std::get<records::LinkMissing>(*none).target, "собака");

    auto many = resolve(p, "many");
    ASSERT_TRUE(many && std::holds_alternative<records::LinkAmbiguous>(*many));
    const auto& cut = std::get<records::LinkAmbiguous>(*many);
    EXPECT_EQ(cut.candidates.size(), 50u);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.candidates[0].dictionary_title, "Толковый");
    EXPECT_EQ(cut.candidates[0].headword, "лес");
    // Candidates come in ascending entry id, so the same link gives the same list each time.
    EXPECT_TRUE(std::is_sorted(
        cut.candidates.begin(), cut.candidates.end(),
        [](const auto& a, const auto& b) { return a.entry.entry_id < b.entry.entry_id; }));
    auto fifty = resolve(p, "fifty");
    ASSERT_TRUE(fifty && std::holds_alternative<records::LinkAmbiguous>(*fifty));
    EXPECT_EQ(std::get<records::LinkAmbiguous>(*fifty).candidates.size(), 50u);
    EXPECT_FALSE(std::get<records::LinkAmbiguous>(*fifty).truncated);
}

TEST_F(LinkTest, ALinkNamingADictionarySearchesItsPackagesByAscendingId) {
    PackageSpec b;
    b.dictionary_id = "b";
    b.title = "Общий";
    b.entries = {article_entry("x", "кот")};
    // Published before "a", so finding "a" first below cannot come from the order of registration.
    publish(b);
    PackageSpec a = b;
    a.dictionary_id = "a";
    // Differs from "Общий" in case and outer spaces, yet the link's "ОБЩИЙ" must match both
    // titles.
    a.title = "  общий ";
    publish(a);
    PackageSpec c = b;
    c.dictionary_id = "c";
    // Has the same headword under another title, so it would turn up among the candidates if the
    // title were ignored.
    c.title = "Другой";
    publish(c);
    PackageSpec origin;
    origin.dictionary_id = "o";
    origin.title = "Свой";
    origin.entries = {article_entry("origin", "дом", "<p>x</p>",
                                    {entry_link("shared", "кот", std::string("ОБЩИЙ")),
                                     entry_link("elsewhere", "кот", std::string("Нет такого")),
                                     entry_link("self", "дом", std::string("свой"))})};
    const auto p = publish(origin);

    auto shared = resolve(p, "shared", "o");
    ASSERT_TRUE(shared) << shared.error().to_text();
    ASSERT_TRUE(std::holds_alternative<records::LinkAmbiguous>(*shared));
    const auto& found = std::get<records::LinkAmbiguous>(*shared).candidates;
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].entry.dictionary_id, "a");
    // The title is shown as stored, spaces included; only the comparison ignores them.
    EXPECT_EQ(found[0].dictionary_title, "  общий ");
    EXPECT_EQ(found[1].entry.dictionary_id, "b");

    // A dictionary name that matches nothing gives a missing link, with no fallback to the origin
    // package.
    auto elsewhere = resolve(p, "elsewhere", "o");
    ASSERT_TRUE(elsewhere && std::holds_alternative<records::LinkMissing>(*elsewhere));
    auto self = resolve(p, "self", "o");
    ASSERT_TRUE(self && std::holds_alternative<records::LinkResolved>(*self));
    EXPECT_EQ(std::get<records::LinkResolved>(*self).entry.dictionary_id, "o");
    // Every package is checked, including "c", whose title did not match.
    for (const char* id : {"a", "b", "c", "o"})
        EXPECT_EQ(state().leases->version_count(id, "v1"), 0u) << id;

    // With "b" claimed for removal the whole resolve fails; it does not answer from "a" alone. "a"
    // comes first in id order, so its hold must be given back on this error path.
    auto claim = state().leases->claim_version_for_removal("b", "v1");
    auto refused = resolve(p, "shared", "o");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::version_unavailable);
    EXPECT_EQ(state().leases->version_count("a", "v1"), 0u);
}

// Both entries have the same search form, so a search by that form alone would find two. For this
// importer id the exact text "Кот" is tried first and leaves one.
TEST_F(LinkTest, AnMdxPackageTriesTheExactHeadwordTextFirst) {
    PackageSpec spec;
    spec.importer_id = std::string(kMdxImporterId);
    spec.entries = {article_entry("origin", "дом", "<p>x</p>", {entry_link("exact", "Кот")}),
                    article_entry("lower", "кот"), article_entry("upper", "Кот")};
    const auto p = publish(spec);
    auto r = resolve(p, "exact");
    ASSERT_TRUE(r) << r.error().to_text();
    ASSERT_TRUE(std::holds_alternative<records::LinkResolved>(*r));
    EXPECT_EQ(std::get<records::LinkResolved>(*r).entry.entry_id, p.entry_ids.at("upper"));
}

}  // namespace
}  // namespace wordmere::library::testing
