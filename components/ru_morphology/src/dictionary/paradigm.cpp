#include "dictionary/cursor.hpp"
#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology {

std::expected<std::vector<Paradigm>, DataError> read_paradigms(Bytes section,
                                                               std::uint64_t paradigms_length,
                                                               std::size_t suffix_count,
                                                               std::size_t tag_count,
                                                               std::size_t prefix_count) {
    detail::ByteCursor in(section);
    if (auto ok = in.need(2); !ok) return std::unexpected(ok.error());
    const std::uint16_t count = in.u16();
    if (count != paradigms_length) {
        return std::unexpected(data_error::CountMismatch{paradigms_length, count});
    }
    std::vector<Paradigm> paradigms;
    paradigms.reserve(count);
    for (std::uint64_t p = 0; p < count; ++p) {
        if (auto ok = in.need(2); !ok) return std::unexpected(ok.error());
        const std::uint16_t length = in.u16();
        if (length == 0 || length % 3 != 0) {
            return std::unexpected(data_error::BadParadigmLength{p, length});
        }
        if (auto ok = in.need(2 * std::size_t{length}); !ok) return std::unexpected(ok.error());
        // The file keeps three blocks (suffix ids, tag ids, prefix ids); forms are kept as triples.
        const std::size_t n = length / 3;
        std::vector<std::uint16_t> values(length);
        for (auto& v : values)
            v = in.u16();
        Paradigm forms;
        forms.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const ParadigmForm form{values[i], values[n + i], values[2 * n + i]};
            if (form.suffix_id >= suffix_count) {
                return std::unexpected(
                    data_error::IdOutOfRange{IdTable::suffix, form.suffix_id, suffix_count, p, i});
            }
            if (form.tag_id >= tag_count) {
                return std::unexpected(
                    data_error::IdOutOfRange{IdTable::tag, form.tag_id, tag_count, p, i});
            }
            if (form.prefix_id >= prefix_count) {
                return std::unexpected(
                    data_error::IdOutOfRange{IdTable::prefix, form.prefix_id, prefix_count, p, i});
            }
            forms.push_back(form);
        }
        paradigms.push_back(std::move(forms));
    }
    if (in.left() != 0) return std::unexpected(data_error::TrailingBytes{in.position(), in.left()});
    return paradigms;
}

}  // namespace wordmere::ru_morphology
