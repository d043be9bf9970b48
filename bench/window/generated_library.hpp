#pragma once

// A profile holding a large library for the window benchmarks: `dictionaries` dictionaries of
// `headwords_each` one-headword entries, each imported to "ready" through the library service,
// as an import by a module would put it there, from a made-up importer that invents the entries.

#include <cstddef>
#include <filesystem>
#include <string>

namespace wordmere::bench {

// The headword of entry `i`: five syllables, distinct for every i below 16^5.
std::string generated_headword(std::size_t i);

// Fills the profile folder `profile` (created when missing); stops the program with a message
// on the first failure. Prints one line per dictionary made.
void fill_generated_library(const std::filesystem::path& profile, std::size_t dictionaries,
                            std::size_t headwords_each);

}  // namespace wordmere::bench
