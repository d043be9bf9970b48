#include "wordmere/modules/catalog_fetch.hpp"

#include <gtest/gtest.h>

#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/net_testing/https_server.hpp"

namespace wordmere::modules {
namespace {

namespace code = model::code;
using net_testing::HttpsServer;
using net_testing::Reply;

class CatalogFetch : public ::testing::Test {
  protected:
    std::unique_ptr<HttpsServer> server = HttpsServer::start();
    model::CancelToken cancel;
    CatalogFetchOptions options;

    void SetUp() override {
        ASSERT_TRUE(server);
        options.extra_ca_file = server->ca_file();
    }
    Result<std::string> fetch(const std::string& url, std::size_t limit = 4096) {
        return fetch_module_catalog(url, limit, cancel, options);
    }
};

void expect_failure(const auto& r, std::string_view code, std::string_view message) {
    ASSERT_FALSE(r) << "no failure";
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
}

TEST_F(CatalogFetch, ServerAnswersThatGiveNoDocument) {
    for (int status : {404, 503}) {
        server->route("/catalog.json", Reply{.status = status, .body = "no"});
        expect_failure(fetch(server->url("/catalog.json")), code::module_catalog_download_failed,
                       "Сервер не вернул каталог или подпись");
    }
    server->route("/catalog.json", Reply::redirect(server->url("/elsewhere.json")));
    EXPECT_EQ(fetch(server->url("/catalog.json")).error().code,
              code::module_catalog_download_failed);

    // Nothing listens on the address.
    expect_failure(fetch("https://127.0.0.1:9/catalog.sig"), code::module_catalog_download_failed,
                   "Не удалось скачать каталог или подпись");

    // The body stops coming and the request's budget runs out.
    Reply stalled{
        .body = std::string(100, 'c'), .stall_after = 10, .stall = std::chrono::milliseconds(3000)};
    server->route("/catalog.json", stalled);
    options.request_budget = std::chrono::milliseconds(500);
    expect_failure(fetch(server->url("/catalog.json")), code::module_catalog_download_failed,
                   "Передача каталога прервана");
    for (const auto& r : server->requests()) {
        EXPECT_EQ(r.method, "GET");
    }
}

TEST_F(CatalogFetch, DocumentsAreHeldToTheirLimits) {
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
        auto r = fetch(server->url("/doc"));
        if (c.ok) {
            EXPECT_EQ(r.value(), exact) << c.name;
        } else {
            expect_failure(r, code::module_catalog_oversize,
                           "Каталог или подпись превышают допустимый размер");
        }
    }
}

TEST_F(CatalogFetch, AddressesAreCheckedBeforeAnyRequest) {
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
    };
    for (const auto& c : cases) {
        auto r = fetch(c.url);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, code::module_catalog_url_invalid) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }
    EXPECT_TRUE(server->requests().empty());

    // A port, a query and a scheme in capitals are fine.
    server->route("/doc?x=1", Reply{.body = "{}"});
    EXPECT_EQ(fetch("HTTPS://127.0.0.1:" + port + "/doc?x=1", 10).value(), "{}");

    cancel.cancel();
    EXPECT_EQ(fetch(server->url("/doc?x=1"), 10).error().code, code::cancelled);
}

}  // namespace
}  // namespace wordmere::modules
