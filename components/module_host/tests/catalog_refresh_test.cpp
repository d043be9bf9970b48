#include <gtest/gtest.h>

#include "operations_fixture.hpp"
#include "wordmere/model/codes/catalog.hpp"
#include "wordmere/model/codes/module_host.hpp"
#include "wordmere/module_host/module_operations.hpp"
#include "wordmere/net_testing/https_server.hpp"

namespace wordmere::module_host {
namespace {

namespace code = model::code;
using modules::testing::catalog_json;
using modules::testing::entry;
using net_testing::HttpsServer;
using net_testing::Reply;

class CatalogRefresh : public testing::OperationsFixture {
  protected:
    std::unique_ptr<HttpsServer> server = HttpsServer::start();
    std::unique_ptr<ModuleOperationService> service;
    records::CatalogUrls urls;

    void SetUp() override {
        ASSERT_TRUE(server);
        auto c = config();
        c.catalog_fetch.extra_ca_file = server->ca_file();
        service = std::make_unique<ModuleOperationService>(std::move(c));
        urls = {server->url("/catalog.json"), server->url("/catalog.sig")};
    }
    void serve(const std::string& doc) {
        server->route("/catalog.json", Reply{.body = doc});
        server->route("/catalog.sig", Reply{.body = modules::testing::catalog_sig(trust, doc)});
    }
    std::optional<std::string> stored() {
        auto db = manager->lock_module_registry();
        auto pair = modules::read_stored_catalog(*db).value();
        if (!pair) return std::nullopt;
        return pair->bytes;
    }
};

TEST_F(CatalogRefresh, AddressesOfAtMost4096BytesPassTheLengthCheck) {
    serve(catalog_json(1, {entry("xq.fenowl.a", "1.0.0", 'a')}));
    const auto padded = [](std::string url, std::size_t size) {
        url += "?";
        url.resize(size, 'x');
        return url;
    };
    struct Case {
        const char* name;
        records::CatalogUrls urls;
        bool too_long;
    } cases[] = {
        {"catalog of 4096", {padded(urls.url, 4096), urls.signature_url}, false},
        {"catalog of 4097", {padded(urls.url, 4097), urls.signature_url}, true},
        {"signature of 4096", {urls.url, padded(urls.signature_url, 4096)}, false},
        {"signature of 4097", {urls.url, padded(urls.signature_url, 4097)}, true},
    };
    for (const auto& c : cases) {
        auto r = service->check_module_updates(c.urls);
        const bool refused_for_length = !r && r.error().code == code::module_catalog_url_invalid &&
                                        r.error().message == "Адрес каталога слишком длинный";
        EXPECT_EQ(refused_for_length, c.too_long) << c.name;
    }
    auto empty = service->check_module_updates({"", urls.signature_url});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().code, code::module_catalog_url_invalid);
    EXPECT_NE(empty.error().message, "Адрес каталога слишком длинный");
}

TEST_F(CatalogRefresh, StoresTheCatalogAndHoldsItsRevisionsToTheirBytes) {
    const std::string doc = catalog_json(3, {entry("xq.fenowl.a", "1.0.0", 'a')});
    serve(doc);
    auto first = service->check_module_updates(urls);
    ASSERT_TRUE(first) << first.error().to_text();
    EXPECT_EQ(*first, 3u);
    EXPECT_EQ(stored(), doc);
    auto again = service->check_module_updates(urls);
    ASSERT_TRUE(again) << again.error().to_text();
    EXPECT_EQ(*again, 3u);
    EXPECT_EQ(stored(), doc);

    struct Case {
        const char* name;
        std::string doc;
        std::string_view code;
    } refused[] = {
        {"same revision, other bytes", catalog_json(3, {entry("xq.fenowl.a", "1.0.1", 'a')}),
         code::module_catalog_conflict},
        {"older revision", catalog_json(2, {entry("xq.fenowl.a", "1.0.0", 'a')}),
         code::module_catalog_stale},
    };
    for (const auto& c : refused) {
        serve(c.doc);
        auto r = service->check_module_updates(urls);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_EQ(stored(), doc) << c.name;
    }

    const std::string newer = catalog_json(4, {entry("xq.fenowl.a", "1.1.0", 'b')});
    serve(newer);
    EXPECT_EQ(service->check_module_updates(urls).value(), 4u);
    EXPECT_EQ(stored(), newer);
}

TEST_F(CatalogRefresh, AFailedDownloadStoresNothing) {
    const std::string doc = catalog_json(1, {entry("xq.fenowl.a", "1.0.0", 'a')});
    struct Case {
        const char* name;
        Reply signature;
        std::string_view code;
    } cases[] = {
        {"no signature", Reply{.status = 404, .body = "no"}, code::module_catalog_download_failed},
        {"signature over 4096 bytes", Reply{.body = std::string(4097, 's')},
         code::module_catalog_oversize},
    };
    for (const auto& c : cases) {
        server->route("/catalog.json", Reply{.body = doc});
        server->route("/catalog.sig", c.signature);
        auto r = service->check_module_updates(urls);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().code, c.code) << c.name;
        EXPECT_FALSE(stored()) << c.name;
    }
}

TEST_F(CatalogRefresh, AStoredCatalogThatDoesNotReadIsReplaced) {
    corrupt_catalog();
    ASSERT_FALSE(modules::load_verified_catalog(*manager));
    const std::string doc = catalog_json(1, {entry("xq.fenowl.a", "1.0.0", 'a')});
    serve(doc);
    auto refreshed = service->check_module_updates(urls);
    ASSERT_TRUE(refreshed) << refreshed.error().to_text();
    EXPECT_EQ(stored(), doc);
    EXPECT_TRUE(modules::load_verified_catalog(*manager));
    // From then on the revision rules hold again.
    serve(catalog_json(1, {entry("xq.fenowl.a", "1.0.1", 'a')}));
    EXPECT_EQ(service->check_module_updates(urls).error().code, code::module_catalog_conflict);
}

TEST_F(CatalogRefresh, ASignatureThatDoesNotVerifyStoresNothing) {
    const std::string doc = catalog_json(1, {entry("xq.fenowl.a", "1.0.0", 'a')});
    server->route("/catalog.json", Reply{.body = doc});
    server->route("/catalog.sig", Reply{.body = modules::testing::catalog_sig(trust, doc + " ")});
    EXPECT_FALSE(service->check_module_updates(urls));
    EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace wordmere::module_host
