// The main of a fuzz target built as an ordinary program: each argument is an input file or a
// folder of them (read in name order), and each input is handed to LLVMFuzzerTestOneInput once,
// as libFuzzer would. The test build runs every target this way over its seeds and its
// regression inputs, under the test build's sanitizers, so that a target that no longer builds
// or an input that faults again fails the tests. The inputs run in a temporary folder of their
// own (TMPDIR), removed at the end.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool read_file(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The inputs an argument names: the file itself, or the regular files of the folder.
bool collect(const fs::path& argument, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (!fs::is_directory(argument, error)) {
        if (!fs::is_regular_file(argument, error)) return false;
        inputs.push_back(argument);
        return true;
    }
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(argument, error)) {
        if (entry.is_regular_file(error)) found.push_back(entry.path());
    }
    if (error) return false;
    std::ranges::sort(found);
    inputs.insert(inputs.end(), found.begin(), found.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s INPUT-OR-FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (!collect(argv[i], inputs)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
    }
    // A target whose seeds were not written would pass without running anything.
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }

    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "fuzz-replay-XXXXXX").string();
    if (error || ::mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 2;
    }
    ::setenv("TMPDIR", pattern.c_str(), 1);

    std::string bytes;
    for (const auto& input : inputs) {
        if (!read_file(input, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 2;
        }
        std::fprintf(stderr, "%s (%zu bytes)\n", input.c_str(), bytes.size());
        // A copy of its own, as libFuzzer gives, so a read past the input's end is caught.
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        (void)LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    fs::remove_all(pattern, error);
    std::printf("%zu inputs\n", inputs.size());
    return 0;
}
