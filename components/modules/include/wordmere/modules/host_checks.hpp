#pragma once

// Small checks the module host's commands share: the slot holding the one module manager (empty
// in a build without a trust root for modules), the bounded read of a module's own metadata
// files, and a display text with an optional detail. A panel's saved view state is checked by
// `records::module_service::check_panel_state`.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "wordmere/model/error.hpp"

namespace wordmere::modules {

class ModuleManager;

class ModuleManagerSlot {
  public:
    void set(std::shared_ptr<ModuleManager> manager);
    std::shared_ptr<ModuleManager> get() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<ModuleManager> manager_;
};

// Who asks: the module operation commands, or the panel session commands. Only the message of
// "module_runtime_unconfigured" differs.
enum class ManagerUser { operations, panels };

model::Result<std::shared_ptr<ModuleManager>> require_module_manager(const ModuleManagerSlot& slot,
                                                                     ManagerUser user);

// The file's bytes, at most `limit` of them: a larger file (also one that grows while read) is
// "module_manifest_invalid".
model::Result<std::string> read_module_file_limited(const std::filesystem::path& path,
                                                    std::size_t limit);

// The text alone, or the text, " › " and the detail.
std::string format_with_optional_detail(std::string_view text,
                                        std::optional<std::string_view> detail);

}  // namespace wordmere::modules
