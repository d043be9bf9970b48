// Opening a file: the source (with the Linux descriptor checks), file URLs, engine versions and
// the layout.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <fmt/format.h>

#include "wordmere/base/ascii.hpp"
#include "wordmere/base/percent.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/mdx/file.hpp"

namespace wordmere::mdx {

// Returns exactly length bytes or an error, not a short buffer. A zero length within the file
// gives an empty buffer without calling pread.
MdictResult<Bytes> read_source_range(MdictSource& source, std::uint64_t offset,
                                     std::uint64_t length, std::string_view label) {
    std::uint64_t end = 0;
    if (__builtin_add_overflow(offset, length, &end))
        return fail(MdictError::invalid("source range overflow"));
    // Checked before the allocation, so an absurd length read from a damaged file does not ask for
    // that much memory. With a source of 100 bytes, offset 90 and length 20 report 10 available,
    // and offset 120 reports 0.
    if (end > source.length_)
        return fail(MdictError::truncated(label, length,
                                          offset < source.length_ ? source.length_ - offset : 0));
    auto buffer = Bytes::allocate(length, label);
    if (!buffer) return buffer;
    // The lock is held over the whole loop, and a poisoned mutex fails the read before the counter
    // moves.
    PoisonableMutex::Guard guard(source.lock_);
    if (guard.poisoned()) return fail(MdictError::invalid("source mutex poisoned"));
    // Counts calls that reach this point, not pread calls, of which the loop may need several.
    source.reads_.fetch_add(1, std::memory_order_relaxed);
    std::uint64_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(source.fd_.get(), buffer->data() + done, length - done,
                            static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(MdictError::io_from_errno(errno));
        }
        // The range was within the recorded length, so an end of file here means that the file has
        // become shorter since.
        if (n == 0)
            return fail(MdictError::io(IoKind::UnexpectedEof, 0, "failed to fill whole buffer"));
        done += static_cast<std::uint64_t>(n);
    }
    return buffer;
}

MdictResult<std::string> input_path_from_file_url(std::string_view input) {
    if (!base::is_valid_utf8(input) || !input.starts_with("file://")) return std::string(input);
    std::string_view rest = input.substr(7);
    std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
    if (!authority.empty() && !base::equals_ascii_ci(authority, "localhost"))
        return fail(MdictError::invalid_message(fmt::format(
            "file URL names the remote host {}, which is not a local dictionary", authority)));
    auto escaped = base::percent_decode_strict(path);
    if (!escaped)
        return fail(MdictError::invalid_message("file URL contains a malformed percent-escape"));
    std::string decoded = std::move(*escaped);
    // Escapes can spell out arbitrary bytes, so the result is checked again although the input was
    // valid.
    if (!base::is_valid_utf8(decoded))
        return fail(MdictError::invalid_message("file URL does not decode to valid UTF-8"));
    auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // Drops the slash before a drive letter; other absolute paths keep theirs.
    if (decoded.size() >= 3 && decoded[0] == '/' && is_letter(decoded[1]) && decoded[2] == ':')
        decoded.erase(0, 1);
    return decoded;
}

MdictResult<std::shared_ptr<MdictSource>> open_mdict_source(std::string_view input) {
    auto path = input_path_from_file_url(input);
    if (!path) return fail(path.error());
    // c_str() would end at the NUL and open a different, shorter path. An escape of %00 in a file
    // URL can bring one in.
    if (path->find('\0') != std::string::npos)
        return fail(MdictError::io(IoKind::NotFound, ENOENT, "path contains a NUL byte"));
    // Non-blocking so that a FIFO at the path cannot hang the open; it is refused below.
    base::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) return fail(MdictError::io_from_errno(errno));
    struct stat st {};
    // Asks the open descriptor and not the path, so the checks hold for the very file that will be
    // read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) return fail(MdictError::io_from_errno(errno));
    if (!S_ISREG(st.st_mode)) {
        return fail(MdictError::io(IoKind::NotRegularFile, EINVAL, "not a regular file"));
    }
    if (st.st_size <= 0) return fail(MdictError::invalid("empty input file"));
    try {
        return std::make_shared<MdictSource>(std::move(*path), std::move(fd),
                                             static_cast<std::uint64_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return fail(MdictError::allocation_failed("mdict source", sizeof(MdictSource)));
    }
}

// Returns the first component of a dotted number. "2.0" gives 2, while "", "2.", ".5" and "1..2"
// give nothing. Later components must be digits but may be of any size.
std::optional<std::uint32_t> engine_version_major(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t major = 0;
    bool first = true;
    std::size_t component_length = 0;
    for (char c : text) {
        if (c == '.') {
            if (component_length == 0) return std::nullopt;
            first = false;
            component_length = 0;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        ++component_length;
        if (first) {
            major = major * 10 + static_cast<std::uint64_t>(c - '0');
            // Testing after each digit also keeps the 64-bit product from overflowing on a long
            // run of digits.
            if (major > 0xFFFFFFFFu) return std::nullopt;
        }
    }
    if (component_length == 0) return std::nullopt;
    return static_cast<std::uint32_t>(major);
}

// Reads the header, settles which engine versions are acceptable, and lets the matching section
// reader do the rest. Both versions must have major 1 or 2, and 1 generated with 2 required is a
// contradiction; 2 generated with 1 required is accepted.
MdictResult<MdictLayout> read_mdict_layout(MdictSource& source, MdictKind kind,
                                           const MdictOpenOptions& options, MemoryBudget& budget) {
    auto header = read_header_section(source, kind, options, budget);
    if (!header) return fail(header.error());
    auto generated = engine_version_major(header->generated_by_engine_version);
    if (!generated) return fail(MdictError::invalid("malformed GeneratedByEngineVersion"));
    if (*generated != 1 && *generated != 2)
        return fail(MdictError::unsupported("MDict format major version other than 1 or 2"));
    auto required = engine_version_major(header->required_engine_version);
    if (!required) return fail(MdictError::invalid("malformed RequiredEngineVersion"));
    if (*required == 0)
        return fail(
            MdictError::invalid("RequiredEngineVersion must have a non-zero major version"));
    if (*required >= 3)
        return fail(
            MdictError::unsupported("required MDict engine major version other than 1 or 2"));
    if (*required == 2 && *generated == 1)
        return fail(
            MdictError::invalid("GeneratedByEngineVersion 1 conflicts with RequiredEngineVersion"));
    // The generating version picks the section reader; the required version has done its work in
    // the checks above.
    auto layout = *generated == 2
                      ? read_sections_v2(std::move(*header), source, kind, options, budget)
                      : read_sections_v1(std::move(*header), source, kind, options, budget);
    if (!layout) return layout;
    // The ranges are checked here for both versions, before a caller gets to see the layout.
    if (auto ok = check_section_ranges(*layout); !ok) return fail(ok.error());
    return layout;
}

MdictFile::~MdictFile() = default;

// Opens the source, reads the layout against a new budget, and moves source, layout and budget
// into the result. A failure at either step returns its error and builds no file object.
MdictResult<std::unique_ptr<MdictFile>> open_mdict(std::string_view input, MdictKind kind,
                                                   const MdictOpenOptions& options) {
    auto source = open_mdict_source(input);
    if (!source) return fail(source.error());
    auto budget = MemoryBudget::create(options.working_memory_bytes);
    auto layout = read_mdict_layout(**source, kind, options, *budget);
    if (!layout) return fail(layout.error());
    auto file = std::make_unique<MdictFile>();
    file->source = std::move(*source);
    // Both flags are read from the header here because the layout is moved away two lines further
    // down.
    file->key_case_sensitive = layout->header.key_case_sensitive;
    file->strip_key = layout->header.strip_key;
    file->layout = std::move(*layout);
    // The file keeps the same budget that the layout was read with, so later reservations count
    // against the same limit.
    file->budget = std::move(budget);
    file->limits = options;
    file->kind = kind;
    file->verify_checksums = options.verify_checksums;
    return file;
}

MdictResult<std::unique_ptr<MdictFile>> open_mdx_with_defaults(std::string_view input) {
    return open_mdict(input, MdictKind::Mdx, MdictOpenOptions{});
}

// Differs from open_mdict in the ownership of the result alone: the unique pointer is turned into
// a shared one.
MdictResult<SharedMdictFile> open_mdict_shared(std::string_view input, MdictKind kind,
                                               const MdictOpenOptions& options) {
    auto file = open_mdict(input, kind, options);
    if (!file) return fail(file.error());
    return SharedMdictFile(std::move(*file));
}

MdictResult<SharedMdictFile> open_mdd_shared(std::string_view input,
                                             const MdictOpenOptions& options) {
    return open_mdict_shared(input, MdictKind::Mdd, options);
}

}  // namespace wordmere::mdx
