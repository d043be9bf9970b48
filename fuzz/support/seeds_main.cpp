// The main of every seed program: fuzz_<name>_seeds FOLDER writes the target's seeds into FOLDER,
// replacing what an earlier build wrote there.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "support/seeds.hpp"

namespace wordmere::fuzz {

void SeedWriter::add(std::string_view name, std::string_view bytes) {
    std::filesystem::path path = folder_ / std::string(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write the seed %s\n", path.c_str());
        std::exit(1);
    }
    ++count_;
}

}  // namespace wordmere::fuzz

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    std::error_code error;
    std::filesystem::remove_all(argv[1], error);
    std::filesystem::create_directories(argv[1], error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    wordmere::fuzz::SeedWriter seeds(argv[1]);
    wordmere_fuzz_write_seeds(seeds);
    std::printf("%zu seeds in %s\n", seeds.count(), argv[1]);
    return 0;
}
