// Opening articles, ending their leases and following their links.

#include "commands_fixture.hpp"

namespace wordmere::commands::testing {
namespace {

namespace code = model::code;

// Publishes one article, "origin", with a link of each kind the tests need: "web" with an https
// address, "mail" with a mailto address, and "cat" leading to another entry of the same package.
class ArticlesTest : public CommandsTest {
  protected:
    void SetUp() override {
        CommandsTest::SetUp();
        PackageSpec spec;
        spec.entries = {article_entry("origin", "дом", "<p>x</p>",
                                      {external_link("web", "https://example.org/a?b=1"),
                                       external_link("mail", "mailto:someone@example.org"),
                                       entry_link("cat", "кот")}),
                        article_entry("cat", "кот")};
        // Kept because requests name an entry by the id the package holds for it, looked up here
        // by the short name used in the spec.
        package_ = publish_package(service(), dir_.path(), spec);
    }
    // The request shared by `resolve_link` and `open_external`: a link id together with the
    // article it is said to stand in, here always "origin".
    json link(const std::string& id) {
        return envelope({{"origin",
                          {{"dictionary_id", "dict"},
                           {"dictionary_version", "v1"},
                           {"entry_id", package_.entry_ids.at("origin")}}},
                         {"link_id", id}});
    }
    // Copies the list under the shell's lock, since a command's body may run on another thread
    // than the test.
    std::vector<std::string> opened() {
        std::lock_guard guard(shell_.lock);
        return shell_.opened;
    }
    PublishedPackage package_;
};

// The lease count of the version goes from 1 to 0 with the first release. The second release of
// the same lease gets the same null answer and not an error, so a page may release twice.
TEST_F(ArticlesTest, AnArticleOpensUnderALeaseThatEndsOnceAndThenIsNothing) {
    const auto view =
        data_of("open_entry", envelope({{"dictionary_id", "dict"},
                                        {"dictionary_version", "v1"},
                                        {"entry_id", package_.entry_ids.at("origin")}}));
    const std::string lease = view.at("lease_id");
    EXPECT_EQ(state().leases->version_count("dict", "v1"), 1u);
    EXPECT_EQ(data_of("release_article", envelope(lease)), json());
    EXPECT_EQ(state().leases->version_count("dict", "v1"), 0u);
    EXPECT_EQ(data_of("release_article", envelope(lease)), json());
    const auto missing = call(
        "open_entry",
        envelope({{"dictionary_id", "dict"}, {"dictionary_version", "v1"}, {"entry_id", "nope"}}));
    EXPECT_EQ(missing.kind, Outcome::Kind::error);
}

// Covers both sides of the rule: resolving a link reports its status without opening it, and
// opening refuses whatever is not a supported external link of this article.
TEST_F(ArticlesTest, OnlyAnExternalLinkTheLibraryResolvedIsOpened) {
    const auto web = data_of("resolve_link", link("web"));
    EXPECT_EQ(web.at("status"), "external");
    EXPECT_TRUE(opened().empty());  // resolving opens nothing

    struct Case {
        const char* link;
        std::string code;
        const char* message;
    };
    const Case refused[] = {
        {"cat", std::string(code::unsafe_external_url), "Нужна проверенная внешняя ссылка"},
        {"mail", std::string(code::unsafe_external_url), "Неподдерживаемая внешняя ссылка"},
        {"nope", std::string(code::link_not_found), "Ссылка не относится к этой статье"},
    };
    for (const auto& c : refused) {
        const auto o = call("open_external", link(c.link));
        EXPECT_EQ(code_of(o), c.code) << c.link;
        // The message is compared too, because "cat" and "mail" share one code: the first is no
        // external link, the second has an unsupported scheme.
        EXPECT_EQ(message_of(o), c.message) << c.link;
    }
    EXPECT_TRUE(opened().empty());

    // Compares the whole text of the answer, so the order of the fields and the "0.0" of the time
    // are fixed as well.
    EXPECT_EQ(call("open_external", link("web")).text,
              R"({"api_version":1,"data":null,"t_service_ms":0.0})");
    EXPECT_EQ(opened(), std::vector<std::string>{"https://example.org/a?b=1"});
}

// Uses the plain fixture because it publishes a package of its own, with one picture of 100 bytes.
TEST_F(CommandsTest, ArticlesOfTheStartUpDesktopPointAtTheResourceServer) {
    PackageSpec spec;
    spec.entries = {article_entry("pic", "кот", "<p><img src=\"cat.png\"></p>", {}, {"cat.png"})};
    spec.resources = {{"cat.png", std::string(100, 'p')}};
    const auto package = publish_package(service(), dir_.path(), spec);
    auto server = library::start_resource_server(*library_);
    ASSERT_TRUE(server) << server.error().to_text();
    // The fixture's desktop is made from the library alone; this one also gets the server, whose
    // address the article's resources must then carry.
    slot_->set(make_library_desktop(library_, *server));
    const auto view = data_of("open_entry", envelope({{"dictionary_id", "dict"},
                                                      {"dictionary_version", "v1"},
                                                      {"entry_id", package.entry_ids.at("pic")}}));
    ASSERT_EQ(view.at("resources").size(), 1u);
    const std::string uri = view.at("resources")[0].at("uri");
    EXPECT_TRUE(uri.starts_with(server->server->base_url())) << uri;
    // Puts the fixture's desktop back before the local server goes out of scope.
    slot_->set(desktop_);
}

}  // namespace
}  // namespace wordmere::commands::testing
