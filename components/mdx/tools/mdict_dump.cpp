// mdict-dump FILE [--mdd] [--verify] [--keys | --entries | --lookup KEY | --copy ORDINAL]:
// prints what the reader sees in an MDict file, or the failure with its context values.

#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "wordmere/mdx/mdict.hpp"

using namespace wordmere::mdx;

namespace {

// Opens one MDict file and prints its keys, its entries, the matches of a key, the raw bytes of
// one record or, with no action given, a summary of the layout. Arguments are read first, then the
// file is opened once and a single action runs on it. Results go to standard output and errors to
// standard error. The exit status is 0 for success, 1 for a failure or when nothing is found, and
// 2 for wrong usage.
int usage() {
    std::fputs(
        "usage: mdict-dump FILE [--mdd] [--verify] [--keys | --entries | --lookup KEY | --copy "
        "ORDINAL]\n",
        stderr);
    return 2;
}

int report(const MdictError& e) {
    fmt::print(stderr, "error: {}\n", e.describe());
    return 1;
}

// Records without a text encoding are shown as "binary".
std::string_view encoding_name(std::optional<TextEncoding> e) {
    return e ? diagnostic_name(*e) : std::string_view("binary");
}

void print_optional(std::string_view name, const std::optional<std::string>& value) {
    if (value) fmt::print("{}: {}\n", name, *value);
}

}  // namespace

int main(int argc, char** argv) {
    std::string file;
    MdictKind kind = MdictKind::Mdx;
    MdictOpenOptions options;
    std::string action;
    std::string argument;
    // If several actions are given, the last one wins.
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--keys" || a == "--entries") {
            action = a;
        } else if ((a == "--lookup" || a == "--copy") && i + 1 < argc) {
            action = a;
            argument = argv[++i];
        } else if (a == "--mdd")
            kind = MdictKind::Mdd;
        else if (a == "--verify")
            options.verify_checksums = true;
        else if (!a.starts_with("--") && file.empty())
            file = a;
        else
            return usage();
    }
    if (file.empty()) return usage();
    // The file is opened as a shared object because the record handle made for --copy takes the
    // shared pointer itself.
    auto opened = open_mdict_shared(file, kind, options);
    if (!opened) return report(opened.error());
    if (action == "--keys") {
        PhysicalKeyIter it(**opened);
        for (;;) {
            // `next` has three outcomes: an error, an empty value at the end, or an item. The
            // error must be tested first, since the inner value exists only on success.
            auto k = it.next();
            if (!k) return report(k.error());
            if (!*k) return 0;
            fmt::print("{}\t{}\n", (*k)->ordinal, (*k)->key);
        }
    }
    if (action == "--entries") {
        MdxEntryIter it(**opened);
        for (;;) {
            auto r = it.next();
            if (!r) return report(r.error());
            if (!*r) return 0;
            fmt::print("{}\t{}\t{}\n", (*r)->ordinal, (*r)->key, (*r)->text);
        }
    }
    if (action == "--lookup") {
        auto m = lookup_key_matches(**opened, argument);
        if (!m) return report(m.error());
        // No match is not an error of the reader, but it still gives exit status 1 so that scripts
        // can tell.
        if (!*m) {
            fmt::print("no match\n");
            return 1;
        }
        fmt::print("{} match\n", (*m)->is_raw_exact() ? "exact" : "normalized");
        for (std::uint64_t o : (*m)->ordinals())
            fmt::print("{}\n", o);
        return 0;
    }
    if (action == "--copy") {
        std::uint64_t ordinal = 0;
        // `std::stoull` throws when the text does not start with a number or the number is too
        // large.
        try {
            ordinal = std::stoull(argument);
        } catch (const std::exception&) {
            return usage();
        }
        auto handle = open_record_for_key(*opened, ordinal);
        if (!handle) return report(handle.error());
        if (!*handle) {
            fmt::print(stderr, "no key with ordinal {}\n", ordinal);
            return 1;
        }
        // Writes straight to descriptor 1, past the buffer of stdio. This branch prints nothing
        // else to standard output, so the record's bytes come out unmixed.
        FdRecordWriter out(1);
        auto copied = (*handle)->copy_to(out);
        if (!copied) return report(copied.error());
        return 0;
    }
    const MdictFile& f = **opened;
    const MdictHeader& h = f.layout.header;
    fmt::print("tag: {}\n", h.tag);
    fmt::print("generated_by_engine_version: {}\n", h.generated_by_engine_version);
    fmt::print("required_engine_version: {}\n", h.required_engine_version);
    fmt::print("format_version: {}\n", f.layout.format_version);
    // Optional attributes that the header lacks get no line at all.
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
    // Shows what the open file still holds from its memory budget.
    fmt::print("working_memory_used: {}\n", f.budget->used());
    return 0;
}
