#include "test_exporter.hpp"

#include <fstream>

#include "mdict_writer.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/contracts/wire/native_path.hpp"

namespace wordmere::worker::testing {

namespace {

using mdx::testing::ByteVec;

std::filesystem::path path_of(const nlohmann::json& value) {
    auto native = json::from_value<contracts::wire::NativePathV1>(value).value();
    return contracts::wire::NativePathV1::to_path(native).value();
}

nlohmann::json write(const std::filesystem::path& path, const ByteVec& bytes, const char* type,
                     const char* ordinal) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return {{"path", path.filename().string()},
            {"bytes", bytes.size()},
            {"sha256", base::sha256_hex(text).value()},
            {"ordinal", ordinal},
            {"type", type}};
}

}  // namespace

nlohmann::json write_export(const nlohmann::json& start, const std::string& scenario) {
    const auto output = path_of(start["output"]);
    mdx::testing::WriterOptions mdx_options;
    const std::string article =
        scenario == "export_changed" ? "<p>Другая статья</p>" : "<p>Статья canary</p>";
    ByteVec mdx =
        mdx::testing::build_mdict({{"Проверка", article}, {"Пример", "<p>x</p>"}}, mdx_options)
            .bytes();
    if (scenario == "export_odd_header") {
        mdx[0] = 0;
        mdx[1] = 0;
        mdx[2] = 0;
        mdx[3] = 23;
    }
    if (scenario == "export_short_root") {
        mdx_options.header_text = std::string("<Dictionary/>\r\n") + '\0';
        mdx = mdx::testing::build_mdict({{"Проверка", article}}, mdx_options).bytes();
    }
    mdx::testing::WriterOptions mdd_options;
    mdd_options.kind = mdx::MdictKind::Mdd;
    const std::string css_key = scenario == "export_no_css"     ? "\\other.css"
                                : scenario == "export_css_case" ? "\\CONVERTER.CSS"
                                                                : "\\converter.css";
    ByteVec mdd = mdx::testing::build_mdict(
                      {{css_key, "body { color: black }"}, {"\\img\\a.png", std::string(300, 'p')}},
                      mdd_options)
                      .bytes();
    const bool swapped = scenario == "export_swapped";
    nlohmann::json result = {
        {"mdx", write(output / "dictionary.mdx", mdx, "mdx", swapped ? "2" : "1")},
        {"mdd", write(output / "dictionary.mdd", mdd, "mdd", swapped ? "1" : "2")}};
    if (scenario == "export_third_file") {
        std::ofstream(output / "export.log") << "done\n";
    }
    return result;
}

}  // namespace wordmere::worker::testing
