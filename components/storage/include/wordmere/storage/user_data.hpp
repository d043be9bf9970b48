#pragma once

// The user's own data in the working folder: user.sqlite and its settings, which outlive every
// library and package.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/storage/database.hpp"

namespace wordmere::storage {

// user.sqlite in the working folder: a text-valued settings map. Not synchronised; callers hold
// it under their own lock.
class UserDataStore {
  public:
    static Result<UserDataStore> open(const std::filesystem::path& folder);

    Result<void> put_setting(std::string_view key, std::string_view value);
    // Absent when the key has no value.
    Result<std::optional<std::string>> get_setting(std::string_view key);

  private:
    explicit UserDataStore(DatabaseConnection conn) : conn_(std::move(conn)) {}
    DatabaseConnection conn_;
};

// The schema script of user.sqlite version 1.
extern const std::string_view kUserDataSchema;

}  // namespace wordmere::storage
