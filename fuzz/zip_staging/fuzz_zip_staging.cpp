// A user's ZIP through the staging copy. The first byte's low bit says whether the archive is
// staged with the password the seeds were encrypted with; the rest is the archive. Any input
// must come back staged or with the staging's error, with nothing left open, leaked or half
// written in the staging folder.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "wordmere/sources/zip_sources.hpp"

namespace {

namespace fs = std::filesystem;

// A folder of this process's own for the input and the staged copy.
const fs::path& work_folder() {
    static const fs::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-zip-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        fs::create_directory(fs::path(pattern) / "staging");
        return fs::path(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace wordmere;
    if (size == 0) return 0;
    const fs::path& folder = work_folder();
    const fs::path source = folder / "user.zip";
    {
        std::ofstream out(source, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
        if (!out) std::abort();
    }
    std::optional<std::string> password;
    if ((data[0] & 1) != 0) password = "fuzz password";
    sources::SessionClosedFlag closed{false};
    const fs::path staging = folder / "staging";
    auto staged = sources::stage_zip_source(source, staging, 0, password, closed);
    // A failure leaves nothing behind; a success leaves only its archive.
    std::size_t left = 0;
    for (const auto& entry : fs::directory_iterator(staging)) {
        if (!staged || entry.path() != staged->path) std::abort();
        ++left;
    }
    if (staged && left != 1) std::abort();
    if (staged) fs::remove(staged->path);
    return 0;
}
