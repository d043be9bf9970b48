#pragma once

// What a fuzz target's seed program implements: it writes the target's starting inputs with the
// project's own code, so that no seed file is committed and the seeds follow the formats as they
// change. The program's main (seeds_main.cpp) gives it the folder to fill.

#include <filesystem>
#include <string>
#include <string_view>

namespace wordmere::fuzz {

class SeedWriter {
  public:
    explicit SeedWriter(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Writes one seed file; a failure ends the program with a message.
    void add(std::string_view name, std::string_view bytes);

    std::size_t count() const { return count_; }

  private:
    std::filesystem::path folder_;
    std::size_t count_ = 0;
};

}  // namespace wordmere::fuzz

// Defined by each target's seed sources.
void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds);
