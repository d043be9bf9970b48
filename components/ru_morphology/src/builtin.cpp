/*
 * Exposes the dictionary sections linked into the binary as views that own nothing, along with a
 * text that names the data they hold.
 */
#include "wordmere/ru_morphology/builtin.hpp"

#include <cstdint>

// Defined by the generated assembler file that embeds the sections (see CMakeLists.txt).
extern "C" {
// The arrays have no bound here, so sizeof can't give their lengths; they come from the size table
// instead.
__attribute__((visibility("hidden"))) extern const std::byte wordmere_ru_meta_data[];
__attribute__((visibility("hidden"))) extern const std::byte wordmere_ru_grammemes_data[];
__attribute__((visibility("hidden"))) extern const std::byte wordmere_ru_gramtab_data[];
__attribute__((visibility("hidden"))) extern const std::byte wordmere_ru_suffixes_data[];
__attribute__((visibility("hidden"))) extern const std::byte wordmere_ru_paradigms_data[];
__attribute__((visibility("hidden"))) extern const std::byte wordmere_ru_words_data[];
__attribute__((visibility("hidden"))) extern const std::uint64_t wordmere_ru_section_sizes[6];
}

namespace wordmere::ru_morphology {

DictionarySections builtin_sections() {
    // The size table is read by position, from meta at 0 to words at 5. The assembler file must
    // write it in this order, or a section would get another one's length.
    const auto* sizes = wordmere_ru_section_sizes;
    return DictionarySections{
        .meta = Bytes(wordmere_ru_meta_data, sizes[0]),
        .grammemes = Bytes(wordmere_ru_grammemes_data, sizes[1]),
        .gramtab = Bytes(wordmere_ru_gramtab_data, sizes[2]),
        .suffixes = Bytes(wordmere_ru_suffixes_data, sizes[3]),
        .paradigms = Bytes(wordmere_ru_paradigms_data, sizes[4]),
        .words = Bytes(wordmere_ru_words_data, sizes[5]),
    };
}

// The revision is read from the embedded meta.json when the build is configured.
std::string_view builtin_data_version() {
    // The macro has to expand to a string literal for the three pieces to join.
    return "opencorpora-" WORDMERE_RU_SOURCE_REVISION "/ru-morphology-0.1.3";
}

}  // namespace wordmere::ru_morphology
