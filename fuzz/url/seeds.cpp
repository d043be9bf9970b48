// Seeds: every input of the URL table the source tests hold against a browser engine's parser,
// and redirects between a few of them.

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/seeds.hpp"

void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds) {
    std::ifstream in(WORDMERE_URL_VECTORS);
    const auto vectors = nlohmann::json::parse(in);
    std::vector<std::string> inputs;
    for (const auto& vector : vectors)
        inputs.push_back(vector["input"].get<std::string>());
    for (std::size_t i = 0; i < inputs.size(); ++i)
        seeds.add("vector-" + std::to_string(i), inputs[i]);
    const std::pair<const char*, const char*> redirects[] = {
        {"https://example.org/a", "https://example.org:443/b"},
        {"https://example.org/a", "http://example.org/a"},
        {"https://example.org/a", "https://cdn.example.net/a?x"},
        {"https://[::1]:8443/", "https://127.0.0.1:8443/x"},
    };
    int n = 0;
    for (const auto& [from, to] : redirects)
        seeds.add("redirect-" + std::to_string(n++), std::string(from) + "\n" + to);
}
