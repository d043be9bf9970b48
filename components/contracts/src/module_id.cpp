/*
 * Decides whether text is a well-formed module ID and gives the verdict in three forms: a bool, an
 * optional failure text and a Result holding a copy of the ID. The rule itself lives only in
 * is_valid_module_id.
 */
#include "wordmere/contracts/module_id.hpp"

namespace wordmere::contracts {

namespace {
constexpr std::size_t kMaxModuleIdBytes = 128;

bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}
bool is_label_char(char c) {
    return is_lower(c) || (c >= '0' && c <= '9') || c == '-';
}
}  // namespace

// Needs two or more labels joined by dots, each starting with a lowercase letter: a.b-2 passes,
// while ab, a.2b and a..b fail. The length limit counts the dots too.
bool is_valid_module_id(std::string_view text) {
    if (text.size() > kMaxModuleIdBytes) return false;
    if (text.find('.') == std::string_view::npos) return false;
    bool label_start = true;
    for (const char c : text) {
        if (c == '.') {
            if (label_start) return false;  // empty label
            label_start = true;
            continue;
        }
        if (label_start ? !is_lower(c) : !is_label_char(c)) return false;
        label_start = false;
    }
    return !label_start;  // a trailing dot leaves an empty last label
}

model::AppError invalid_module_id_error() {
    return model::AppError::make(model::code::invalid_module_id, "Некорректный ID модуля");
}

std::optional<std::string> module_id_read_failure(std::string_view text) {
    if (is_valid_module_id(text)) return std::nullopt;
    return invalid_module_id_error().to_text();
}

model::Result<std::string> validate_module_id(std::string_view text) {
    if (!is_valid_module_id(text)) return std::unexpected(invalid_module_id_error());
    return std::string(text);
}

}  // namespace wordmere::contracts
