#include "wordmere/update/file_checks.hpp"

#include <gtest/gtest.h>

#include "update_test_support.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/model/codes/update.hpp"

namespace wordmere::update {
namespace {

namespace code = model::code;
using testing::bytes_of;

TEST(ReadFileCapped, ReadsUpToTheCapAndNoFurther) {
    storage::testing::TempFolder folder;
    struct Case {
        std::size_t size;
        std::uint64_t cap;
        bool ok;
    };
    for (const auto& c : std::vector<Case>{{10, 10, true},
                                           {11, 10, false},
                                           {0, 0, true},
                                           {1, 0, false},
                                           {70000, 70000, true},
                                           {70001, 70000, false}}) {
        const auto path = folder / "f";
        testing::write_file(path, std::string(c.size, 'x'));
        const auto got = read_file_capped(path, c.cap);
        ASSERT_EQ(got.has_value(), c.ok) << c.size << "/" << c.cap;
        if (c.ok) {
            EXPECT_EQ(got->size(), c.size);
        } else {
            EXPECT_EQ(got.error().code, code::core_file_oversize);
            EXPECT_EQ(got.error().message, "Файл Core превышает разрешённый размер");
        }
    }
    const auto missing = read_file_capped(folder / "missing", 10);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, code::file_not_found);
}

TEST(Artifact, SizeThenTheLowercaseDigest) {
    const std::string data = "installer bytes";
    const CoreArtifact artifact{"core", base::sha256_hex(data).value(), data.size()};
    EXPECT_TRUE(artifact.matches(bytes_of(data)));
    EXPECT_TRUE(check_artifact_bytes(artifact, bytes_of(data)));
    EXPECT_FALSE(artifact.matches(bytes_of(data.substr(1))));
    EXPECT_FALSE(artifact.matches(bytes_of(data + "!")));

    CoreArtifact upper = artifact;
    for (auto& c : upper.sha256)
        c = static_cast<char>(std::toupper(c));
    ASSERT_NE(upper.sha256, artifact.sha256);
    EXPECT_FALSE(upper.matches(bytes_of(data)));
    const auto refused = check_artifact_bytes(upper, bytes_of(data));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, code::core_artifact_mismatch);
    EXPECT_EQ(map_signature_error().code, code::core_signature_invalid);
}

}  // namespace
}  // namespace wordmere::update
