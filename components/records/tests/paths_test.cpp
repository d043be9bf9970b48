/*
 * Checks that a working folder is written with both its exact bytes and a readable form, and that
 * a request to move it takes only the tagged path form.
 */
#include "test_support.hpp"

namespace wordmere::records {
namespace {

using testing::failure_of;
using testing::parse;
using testing::text_of;

TEST(WorkingFolderInfoWriter, PathFirstAndDisplayAlwaysUtf8) {
    EXPECT_EQ(text_of(WorkingFolderInfo::from_path("/home/u/Словари")),
              R"({"path":{"encoding":"unix_bytes","value":"L2hvbWUvdS/QodC70L7QstCw0YDQuA=="},)"
              R"("display":"/home/u/Словари"})");
    // The byte FF is not valid UTF-8. display replaces it with U+FFFD, while the base64 value
    // keeps the original byte, so the folder can still be found.
    const auto odd = WorkingFolderInfo::from_path(std::string("/w/\xFF"));
    EXPECT_EQ(odd.display, "/w/\xEF\xBF\xBD");
    EXPECT_EQ(json::to_value(odd).dump(),
              R"({"display":"/w/�","path":{"encoding":"unix_bytes","value":"L3cv/w=="}})");
}

TEST(MoveWorkingFolderRequest, NativePathData) {
    // value comes before encoding here: the order of the members must not matter.
    const auto read =
        read_api_request<NativePathV1>(parse(R"([1,{"value":"L2E=","encoding":"unix_bytes"}])"));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(read->data.value, "L2E=");
    // A bare string is refused because it does not say how its bytes are encoded.
    EXPECT_EQ(failure_of(read_api_request<NativePathV1>(parse(R"([1,"/a"])"))),
              R"(invalid type: string "/a", expected adjacently tagged enum NativePathV1)");
}

}  // namespace
}  // namespace wordmere::records
