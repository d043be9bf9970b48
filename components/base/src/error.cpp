/*
 * Turns this module's error values into fixed English messages, with a fallback for a value
 * outside the enum.
 */
#include "wordmere/base/error.hpp"

#include <string>

namespace wordmere::base {

namespace {

class Category final : public std::error_category {
  public:
    const char* name() const noexcept override { return "wordmere.base"; }
    std::string message(int value) const override {
        switch (static_cast<Errc>(value)) {
            case Errc::random_unavailable:
                return "no random source gave bytes";
            case Errc::digest_unavailable:
                return "the digest could not be computed";
        }
        return "unknown base error";
    }
};

}  // namespace

const std::error_category& base_category() noexcept {
    // Error categories compare by address, so every code has to refer to this one object; a second
    // instance would make equal codes differ.
    static const Category category;
    return category;
}

}  // namespace wordmere::base
