#pragma once

// The next occurrence of one byte, asked for again and again as a scan moves forward: the answer
// found once is kept while the scan has not passed it, so each byte of the text is looked at
// once however many "[" ask for the "]" after them.

#include <cstddef>
#include <string_view>

namespace wordmere::import_dsl {

class ForwardFind {
  public:
    ForwardFind(std::string_view text, char byte) : text_(text), byte_(byte) {}

    // The first position at or after `pos` that holds the byte, or npos. `pos` never goes back.
    std::size_t from(std::size_t pos) {
        if (searched_ && (found_ == std::string_view::npos || found_ >= pos)) return found_;
        found_ = text_.find(byte_, pos);
        searched_ = true;
        return found_;
    }

  private:
    std::string_view text_;
    char byte_;
    bool searched_ = false;
    std::size_t found_ = std::string_view::npos;
};

}  // namespace wordmere::import_dsl
