#include "wordmere/modules/catalog_check.hpp"

#include <gtest/gtest.h>

#include "catalog_fixture.hpp"
#include "modules_test_support.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/net_testing/https_server.hpp"
#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using net_testing::HttpsServer;
using net_testing::Reply;
using testing::catalog_json;
using testing::entry;

class CatalogCheck : public ::testing::Test {
  protected:
    storage::testing::TempFolder dir;
    testing::TrustFixture trust;
    std::unique_ptr<ModuleManager> manager =
        ModuleManager::open(dir / "modules", trust.state, testing::core()).value();
    std::unique_ptr<HttpsServer> server = HttpsServer::start();
    model::CancelToken cancel;
    CatalogFetchOptions options;
    CatalogUrls urls;

    void SetUp() override {
        ASSERT_TRUE(server);
        options.extra_ca_file = server->ca_file();
        urls = {server->url("/catalog.json"), server->url("/catalog.sig")};
    }
    void publish(const std::string& doc) {
        server->route("/catalog.json", Reply{.body = doc});
        server->route("/catalog.sig", Reply{.body = testing::catalog_sig(trust, doc)});
    }
    Result<VerifiedCatalog> check() {
        return check_module_catalog(*manager, urls, cancel, options);
    }
    std::optional<std::string> stored() {
        auto db = manager->lock_module_registry();
        auto pair = read_stored_catalog(*db).value();
        if (!pair) return std::nullopt;
        return pair->bytes;
    }
};

void expect_failure(const auto& r, std::string_view code, std::string_view message) {
    ASSERT_FALSE(r) << "no failure";
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
}

TEST_F(CatalogCheck, StoresASignedCatalogAndAcceptsItAgain) {
    const std::string doc = catalog_json(3, {entry("xq.fenowl.a", "1.0.0", 'a')});
    publish(doc);
    auto first = check();
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(first->revision, 3u);
    EXPECT_EQ(stored(), doc);
    EXPECT_TRUE(check());

    publish(catalog_json(3, {entry("xq.fenowl.a", "1.0.1", 'a')}));
    EXPECT_EQ(check().error().code, code::module_catalog_conflict);
    publish(catalog_json(2, {entry("xq.fenowl.a", "1.0.0", 'a')}));
    EXPECT_EQ(check().error().code, code::module_catalog_stale);
    EXPECT_EQ(stored(), doc);
    for (const auto& r : server->requests()) {
        EXPECT_EQ(r.method, "GET");
    }
}

TEST_F(CatalogCheck, ServerAnswersThatGiveNoCatalog) {
    const std::string doc = catalog_json(1, {entry("xq.fenowl.a", "1.0.0", 'a')});
    publish(doc);
    for (int status : {404, 503}) {
        server->route("/catalog.json", Reply{.status = status, .body = "no"});
        expect_failure(check(), code::module_catalog_download_failed,
                       "Сервер не вернул каталог или подпись");
    }
    server->route("/catalog.json", Reply::redirect(server->url("/elsewhere.json")));
    EXPECT_EQ(check().error().code, code::module_catalog_download_failed);

    // Nothing listens on the signature's address.
    publish(doc);
    urls.signature_url = "https://127.0.0.1:9/catalog.sig";
    expect_failure(check(), code::module_catalog_download_failed,
                   "Не удалось скачать каталог или подпись");

    // The body stops coming and the request's budget runs out.
    urls.signature_url = server->url("/catalog.sig");
    Reply stalled{.body = doc, .stall_after = 10, .stall = std::chrono::milliseconds(3000)};
    server->route("/catalog.json", stalled);
    options.request_budget = std::chrono::milliseconds(500);
    expect_failure(check(), code::module_catalog_download_failed, "Передача каталога прервана");
    EXPECT_FALSE(stored());
}

TEST_F(CatalogCheck, DocumentsAreHeldToTheirLimits) {
    const std::string exact(4096, 's');
    struct Case {
        const char* name;
        Reply reply;
        bool ok;
    };
    const Case cases[] = {
        {"exactly the limit", Reply{.body = exact}, true},
        {"exactly the limit, unannounced", Reply{.body = exact, .announce_length = false}, true},
        {"one byte over", Reply{.body = exact + "s"}, false},
        {"one byte over, unannounced", Reply{.body = exact + "s", .announce_length = false}, false},
        {"declared over the limit", Reply{.body = "s", .content_length = 4097}, false},
    };
    for (const auto& c : cases) {
        server->route("/doc", c.reply);
        auto r = fetch_module_catalog(server->url("/doc"), 4096, cancel, options);
        if (c.ok) {
            EXPECT_EQ(r.value(), exact) << c.name;
        } else {
            expect_failure(r, code::module_catalog_oversize,
                           "Каталог или подпись превышают допустимый размер");
        }
    }
}

TEST_F(CatalogCheck, AddressesAreCheckedBeforeAnyRequest) {
    const std::string port = std::to_string(server->port());
    struct Case {
        const char* name;
        std::string url;
        const char* message;
    };
    const char* const not_public = "Укажите прямой HTTPS-адрес каталога и подписи";
    const Case cases[] = {
        {"plain http", "http://127.0.0.1:" + port + "/catalog.json", not_public},
        {"user name", "https://user@127.0.0.1:" + port + "/catalog.json", not_public},
        {"password", "https://:pw@127.0.0.1:" + port + "/catalog.json", not_public},
        {"fragment", server->url("/catalog.json") + "#x", not_public},
        {"no URL", "catalog.json", "Некорректный адрес каталога"},
        {"too long", server->url("/catalog.json?") + std::string(4097, 'q'),
         "Адрес каталога слишком длинный"},
    };
    for (const auto& c : cases) {
        urls.url = c.url;
        auto r = check();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, code::module_catalog_url_invalid) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    EXPECT_TRUE(server->requests().empty());

    // A port, a query and a scheme in capitals are fine.
    server->route("/doc?x=1", Reply{.body = "{}"});
    EXPECT_EQ(
        fetch_module_catalog("HTTPS://127.0.0.1:" + port + "/doc?x=1", 10, cancel, options).value(),
        "{}");

    cancel.cancel();
    EXPECT_EQ(fetch_module_catalog(server->url("/doc?x=1"), 10, cancel, options).error().code,
              code::cancelled);
}

}  // namespace
}  // namespace wordmere::modules
