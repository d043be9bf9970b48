// mdict-dump FILE [--mdd] [--verify]: prints what the reader sees in an MDict file, or the
// failure with its context values.

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wordmere/mdx/file.hpp"

using namespace wordmere::mdx;

namespace {

// Exit code 2 stands for a wrong command line, 1 for a file the reader refused. Both texts go to
// stderr, so stdout carries nothing but the dump.
int usage() {
    std::fputs("usage: mdict-dump FILE [--mdd] [--verify]\n", stderr);
    return 2;
}

int report(const MdictError& e) {
    fmt::print(stderr, "error: {}\n", e.describe());
    return 1;
}

// A layout without a record encoding holds raw bytes rather than text, hence "binary".
std::string_view encoding_name(std::optional<TextEncoding> e) {
    return e ? diagnostic_name(*e) : std::string_view("binary");
}

// An absent attribute prints no line, while one that is present but empty prints its name with
// nothing after it.
void print_optional(std::string_view name, const std::optional<std::string>& value) {
    if (value) fmt::print("{}: {}\n", name, *value);
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    // The kind comes from --mdd alone; the file's extension is not looked at.
    MdictKind kind = MdictKind::Mdx;
    MdictOpenOptions options;
    // Flags and the file may come in any order. An unknown flag or a second file name ends in the
    // usage text.
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--mdd")
            kind = MdictKind::Mdd;
        else if (a == "--verify")
            options.verify_checksums = true;
        else if (!a.starts_with("--") && file.empty())
            file = a;
        else
            return usage();
    }
    // Also catches an empty argument, which the loop accepts as a file name.
    if (file.empty()) return usage();
    auto opened = open_mdict_shared(file, kind, options);
    if (!opened) return report(opened.error());
    // Borrowed from the shared pointer inside `opened`, which lives until main returns.
    const MdictFile& f = **opened;
    const MdictHeader& h = f.layout.header;
    fmt::print("tag: {}\n", h.tag);
    fmt::print("generated_by_engine_version: {}\n", h.generated_by_engine_version);
    fmt::print("required_engine_version: {}\n", h.required_engine_version);
    fmt::print("format_version: {}\n", f.layout.format_version);
    print_optional("encoding", h.encoding);
    print_optional("format", h.format);
    print_optional("title", h.title);
    print_optional("description", h.description);
    print_optional("creation_date", h.creation_date);
    fmt::print("key_case_sensitive: {}\nstrip_key: {}\nencrypted: {}\n", h.key_case_sensitive,
               h.strip_key, h.encrypted);
    fmt::print("key_encoding: {}\nrecord_encoding: {}\n", diagnostic_name(f.layout.key_encoding),
               encoding_name(f.layout.record_encoding));
    fmt::print("compact_key_index: {}\n", f.layout.compact_key_index);
    for (const auto& s : f.layout.sections)
        fmt::print("section {}: offset {} length {}\n", s.name, s.range.offset, s.range.length);
    fmt::print("entries: {}\nkey_blocks: {}\nrecord_blocks: {}\ntotal_record_bytes: {}\n",
               f.layout.entry_count, f.layout.key_blocks.size(), f.layout.record_blocks.size(),
               f.layout.total_record_bytes);
    // What is still reserved after opening, not the peak: memory released on the way is already
    // subtracted.
    fmt::print("working_memory_used: {}\n", f.budget->used());
    return 0;
}
