// Packages as the packer writes them, verified by the Core's own package check: the release
// road (packed unsigned, signed afterwards with a release key made here) and the starter
// packages of this build.

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>

#include <gtest/gtest.h>

#include "pack.hpp"
#include "signing.hpp"
#include "wordmere/base/base64.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/contracts/capabilities.hpp"
#include "wordmere/modules/package.hpp"

namespace wordmere::packer {
namespace {

namespace fs = std::filesystem;

// An Ed25519 key written as a PEM file, as the release process keeps its keys.
class PemKey {
  public:
    // Makes a fresh key pair, writes the private half without a passphrase and keeps the raw
    // public half in memory, so a test can sign through the file and name the key in a trust
    // document.
    explicit PemKey(const fs::path& file) : file_(file) {
        EVP_PKEY* raw = nullptr;
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &raw);
        EVP_PKEY_CTX_free(ctx);
        FILE* out = std::fopen(file.c_str(), "wb");
        PEM_write_PrivateKey(out, raw, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(out);
        // Goes in as the buffer's capacity; a raw Ed25519 public key fills exactly these 32 bytes.
        std::size_t n = 32;
        EVP_PKEY_get_raw_public_key(raw, public_.data(), &n);
        EVP_PKEY_free(raw);
    }
    const fs::path& file() const { return file_; }
    std::string public_base64() const {
        return base::base64_encode(
            std::string_view(reinterpret_cast<const char*>(public_.data()), public_.size()));
    }

  private:
    fs::path file_;
    std::array<unsigned char, 32> public_{};
};

// One fixed Core version and target, so that the tests here judge packages against the same Core.
contracts::CoreCapabilities capabilities() {
    return *contracts::CoreCapabilities::make("0.4.20", contracts::kCoreTarget);
}

// Gives each test its own folder with a small worker, a probe file and a manifest template. The
// random name keeps parallel runs apart.
class Packer : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("packer-" + *base::new_uuid_v4());
        fs::create_directories(root_);
        // These streams are temporaries, closed at the end of their statement, so the contents are
        // on disk before a test packs them.
        std::ofstream(root_ / "worker") << "#!/bin/sh\n";
        std::ofstream(root_ / "probe.json") << "{}";
        std::ofstream(root_ / "module.json.in") << R"({
  "manifest_version": 1, "module_id": "xq.test.packed", "version": "1.2.0", "kind": "worker",
  "target": "x86_64-unknown-linux-gnu",
  "requires": {"host_api": "^1.0.0", "worker_protocol": 1, "import_contract": 1},
  "provides": ["import.dsl"], "entrypoint": "payload/bin/worker"})";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Only paths are filled in, so a test that rewrites a file in `root_` changes what later
    // requests pack. The "out" folder does not exist yet; packing has to create it.
    PackRequest request() const {
        PackRequest r;
        r.manifest_template = root_ / "module.json.in";
        // The order carries into the manifest: the worker is files[0], which the release test
        // expects to be executable.
        r.files = {{root_ / "worker", "payload/bin/worker", true},
                   {root_ / "probe.json", "payload/probe.json", false}};
        r.git_sha = "abc";
        r.output = root_ / "out" / "test.wmmod";
        return r;
    }

    fs::path root_;
};

// Walks one package through three states: unsigned, signed by a key the trust document does not
// name, and signed by the release key. Each state has its own expected result, so the order of the
// steps matters.
TEST_F(Packer, ReleaseRoadSignsAfterPacking) {
    // A root that signs only the trust document, and a release key that it names.
    modules::testing::TestKey trust_root;
    const PemKey release(root_ / "release.pem");
    const PemKey stranger(root_ / "stranger.pem");
    auto state = modules::TrustState::from_root_key(trust_root.public_bytes()).value();
    const std::string doc =
        modules::testing::trust_document(1, {{"release", release.public_base64()}});
    // The trust document has to be accepted first: the package checks below use the same state to
    // look up "release".
    ASSERT_TRUE(
        modules::verify_trust_document(state, doc, trust_root.sign(contracts::kTrustDomain, doc)));

    ASSERT_TRUE(pack_module(request()).has_value());
    const fs::path package = request().output;
    auto unsigned_ = modules::verify_module_package(package, state, capabilities());
    ASSERT_FALSE(unsigned_.has_value());
    EXPECT_EQ(unsigned_.error().code, model::code::module_archive_invalid);

    // Signing succeeds although the key is the wrong one, because the packer does not compare key
    // and id. The verifier finds "release" in the trust document, but the signature does not match
    // its public key.
    ASSERT_TRUE(sign_package(package, stranger.file(), "release").has_value());
    auto wrong = modules::verify_module_package(package, state, capabilities());
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().code, model::code::module_signature_invalid);

    // The second signature replaces the first module.sig; the package is not packed again in
    // between.
    ASSERT_TRUE(sign_package(package, release.file(), "release").has_value());
    auto verified = modules::verify_module_package(package, state, capabilities());
    ASSERT_TRUE(verified.has_value()) << verified.error().to_text();
    EXPECT_EQ(verified->signer, "release");
    EXPECT_EQ(verified->manifest.module_id, "xq.test.packed");
    ASSERT_EQ(verified->manifest.files.size(), 2u);
    EXPECT_TRUE(verified->manifest.files[0].executable);
    EXPECT_EQ(verified->manifest.provenance.git_sha, "abc");
}

// Depends on the fixed entry time and the fixed entry order: module.json first, then the files as
// requested.
TEST_F(Packer, EqualInputsGiveEqualPackages) {
    ASSERT_TRUE(pack_module(request()).has_value());
    std::ifstream a(request().output, std::ios::binary);
    const std::string first((std::istreambuf_iterator<char>(a)), {});
    // The second run renames its archive over the first one, so the first bytes have to be in
    // memory by now.
    ASSERT_TRUE(pack_module(request()).has_value());
    std::ifstream b(request().output, std::ios::binary);
    EXPECT_EQ(first, std::string((std::istreambuf_iterator<char>(b)), {}));
}

TEST_F(Packer, RefusesWhatTheCoreWouldRefuse) {
    PackRequest bad = request();
    std::ofstream(root_ / "module.json.in") << R"({"module_id": "Not An Id"})";
    EXPECT_FALSE(build_manifest(bad).has_value());
    // The invalid template is still on disk, yet the missing source is what fails here:
    // build_manifest reads the files before it validates the fields. It also fails before the
    // output folder is made.
    bad = request();
    bad.files[0].source = root_ / "missing";
    EXPECT_FALSE(pack_module(bad).has_value());
    EXPECT_FALSE(fs::exists(bad.output));
}

// Covers the empty parent path, for which pack_module skips creating folders. The sources stay
// reachable because their paths start at `root_`, not at the current folder.
TEST_F(Packer, ABareFileNameIsWrittenIntoTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(root_);
    PackRequest bare = request();
    bare.output = "good.wmmod";
    const auto packed = pack_module(bare);
    // The current folder belongs to the whole process, so it is restored before an assertion can
    // leave the test and before TearDown removes `root_`.
    fs::current_path(before);
    ASSERT_TRUE(packed.has_value()) << packed.error().to_text();
    EXPECT_TRUE(fs::is_regular_file(root_ / "good.wmmod"));
    EXPECT_FALSE(fs::exists(root_ / "good.wmmod.part"));
}

TEST_F(Packer, AnOutputThatCannotBeMadeIsAClearFailure) {
    struct Case {
        const char* name;
        fs::path output;
    };
    // The first two have no file name and stop at the opening check. The third needs a folder
    // where a regular file stands. The last gets as far as the rename, which cannot put a file
    // over a folder.
    const Case cases[] = {
        {"no file name", ""},
        {"a folder", root_ / "out" / ""},
        {"below a file", root_ / "worker" / "test.wmmod"},
        {"onto a folder", root_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PackRequest bad = request();
        bad.output = c.output;
        const auto packed = pack_module(bad);
        ASSERT_FALSE(packed.has_value());
        EXPECT_EQ(packed.error().code, model::code::invalid_data);
    }
    // The failed rename must leave the folder standing in the way untouched.
    EXPECT_TRUE(fs::is_directory(root_));
}

// Checks the packages this build made against the trust root, document and signature compiled into
// the test, with no keys made here.
TEST(StarterPackages, VerifyUnderTheBuildsTrustRoot) {
    if (!WORDMERE_STARTER_SIGNED) GTEST_SKIP() << "this build leaves its starters unsigned";
    auto root = base::base64_decode(WORDMERE_TEST_TRUST_ROOT_KEY);
    ASSERT_TRUE(root.has_value());
    auto state = modules::TrustState::from_root_key(*root).value();
    ASSERT_TRUE(modules::verify_trust_document(
        state, *base::base64_decode_to_string(WORDMERE_TEST_TRUST_DOCUMENT),
        *base::base64_decode_to_string(WORDMERE_TEST_TRUST_SIGNATURE)));
    struct Starter {
        const char* file;
        const char* id;
        const char* provides;
    };
    for (const Starter& s : {Starter{"dsl.wmmod", "xq.fenowl.import.dsl", "import.dsl"},
                             Starter{"mdx.wmmod", "xq.fenowl.import.mdx", "import.mdx"}}) {
        SCOPED_TRACE(s.file);
        auto verified = modules::verify_module_package(fs::path(WORDMERE_STARTER_DIR) / s.file,
                                                       state, capabilities());
        ASSERT_TRUE(verified.has_value()) << verified.error().to_text();
        EXPECT_EQ(verified->manifest.module_id, s.id);
        EXPECT_NE(std::find(verified->manifest.provides.begin(), verified->manifest.provides.end(),
                            s.provides),
                  verified->manifest.provides.end());
        const auto& files = verified->manifest.files;
        // Each starter has to carry its probe description as plain data; an executable flag on it
        // would fail the test as surely as a missing file.
        EXPECT_NE(std::find_if(files.begin(), files.end(),
                               [](const auto& f) {
                                   return f.path == "payload/probe.json" && !f.executable;
                               }),
                  files.end());
    }
}

}  // namespace
}  // namespace wordmere::packer
