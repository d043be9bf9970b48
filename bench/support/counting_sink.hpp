#pragma once

// An import sink that only counts the entries it is given and drops everything else, so that a
// benchmark of a worker or its outbox measures nothing of the Core's storage.

#include <cstdint>
#include <filesystem>
#include <string>

#include "wordmere/model/import_sink.hpp"

namespace wordmere::bench {

class CountingSink : public model::ImportSink {
  public:
    std::uint64_t entries = 0;
    model::Result<void> entry(model::ImportedEntry) override {
        ++entries;
        return {};
    }
    model::Result<void> metadata(model::DictionaryMetadata) override { return {}; }
    model::Result<void> resource(std::string, std::filesystem::path) override { return {}; }
};

}  // namespace wordmere::bench
