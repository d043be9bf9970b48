#include <bit>
#include <cstring>

#include "dictionary/cursor.hpp"
#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology {

std::expected<WordsDawg, DataError> WordsDawg::read(Bytes section) {
    detail::ByteCursor in(section);
    if (auto ok = in.need(4); !ok) return std::unexpected(ok.error());
    const std::uint32_t n = in.u32();
    if (n == 0) return std::unexpected(data_error::EmptyDawg{});
    if (in.left() / 4 < n) return std::unexpected(data_error::CountMismatch{n, in.left() / 4});

    WordsDawg dawg;
    dawg.units.resize(n);
    const auto units = in.take(std::size_t{n} * 4);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(dawg.units.data(), units.data(), units.size());
    } else {
        detail::ByteCursor u(units);
        for (auto& unit : dawg.units)
            unit = u.u32();
    }

    if (auto ok = in.need(4); !ok) return std::unexpected(ok.error());
    const std::uint32_t g = in.u32();
    if (g != n) return std::unexpected(data_error::CountMismatch{n, g});
    if (auto ok = in.need(std::size_t{g} * 2); !ok) return std::unexpected(ok.error());
    dawg.guide.resize(g);
    const auto guide = in.take(std::size_t{g} * 2);
    std::memcpy(dawg.guide.data(), guide.data(), guide.size());

    if (in.left() != 0) return std::unexpected(data_error::TrailingBytes{in.position(), in.left()});
    return dawg;
}

}  // namespace wordmere::ru_morphology
