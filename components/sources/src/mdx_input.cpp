/*
 * Copies an MDX file with its MDD volumes and CSS files, from a folder or a ZIP, into one flat
 * staging folder. stage_mdx_input settles which file is the main one, collect lists it with its
 * companions, and MdxStaging checks and copies the candidates one by one. The copies are then
 * sorted by role, volume and path; the first becomes the main source and the rest its attachments.
 * The lower-cased stem of the main name runs through all these steps, since companions are matched
 * against it. The closed flag is polled along the way, so closing the session stops the work.
 */
#include "wordmere/sources/mdx_input.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <set>

#include "digest_copy.hpp"
#include "io.hpp"
#include "messages.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/model/error_codes.hpp"
#include "wordmere/sources/file_staging.hpp"
#include "wordmere/sources/names.hpp"
#include "wordmere/sources/zip_sources.hpp"
#include "zip_handles.hpp"

namespace wordmere::sources {

namespace fs = std::filesystem;
using model::AppError;
using model::Result;
namespace code = model::code;

namespace {

std::unexpected<AppError> selection_required() {
    return model::fail(code::importer_selection_required, detail::kMdxSelection);
}

// Full Unicode lower-casing of valid UTF-8; nothing for anything else.
std::optional<std::string> lower(std::string_view text) {
    if (!base::is_valid_utf8(text)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) return std::nullopt;
    // Lower-casing grows UTF-8 by at most a factor of three (U+0130 gives two code points).
    std::string out(text.size() * 3 + 1, '\0');
    const auto n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                        text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    // n does not count the terminating NUL, for which the buffer had one spare byte.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string last_component(const fs::path& path) {
    return path.filename().native();
}

// The enumerators stand in sorting order: stage_mdx_input compares roles with <, so mdx has to
// stay first for the MDX to become the main source.
enum class Role { mdx, mdd, css };

struct Candidate {
    fs::path path;        // on disk, or the member name inside the archive
    bool member = false;  // a member of the archive
};

// One finished copy with its sort keys. An MDD that the user selected under an unrelated name has
// the mdd role but no volume.
struct Staged {
    Role role;
    std::optional<std::uint64_t> volume;
    library::StoredFingerprint fingerprint;
};

// Components of an archive member's folder ("" at the root).
fs::path member_parent(std::string_view member) {
    return fs::path(std::string(member)).parent_path();
}

// Nanoseconds count too, as two writes within one second may differ only there.
bool same_time(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Remembers across candidates what has been seen and how many bytes are planned. Nothing is rolled
// back when add fails, so an instance is finished after the first error; stage_mdx_input stops
// there.
class MdxStaging {
  public:
    MdxStaging(const fs::path& input, std::string stem, const SessionClosedFlag& closed)
        : input_(input), stem_(std::move(stem)), closed_(closed) {}

    // Borrowed from stage_mdx_input, which keeps the archive open for the whole loop. It stays
    // null for a set from a folder.
    zip_t* archive = nullptr;

    // The name and duplicate checks all run before the copy, because files from different folders
    // end up side by side under their bare names.
    Result<void> add(const Candidate& candidate) {
        if (auto open = check_session_open(closed_); !open) return open;
        const std::string name = last_component(candidate.path);
        // The name is about to be joined to input_, so "..", separators and control characters
        // must not get past this point.
        if (name.empty() || !base::is_valid_utf8(name) || !is_plain_file_name(name)) {
            return selection_required();
        }
        struct stat before {};
        if (!candidate.member) {
            // lstat looks at a link itself rather than its target, so the test below refuses links
            // as well as folders and devices.
            if (::lstat(candidate.path.c_str(), &before) != 0) {
                return std::unexpected(AppError::from_errno(errno));
            }
            if (!S_ISREG(before.st_mode)) return unsafe();
            auto canonical = canonical_path(candidate.path);
            if (!canonical) return std::unexpected(std::move(canonical.error()));
            // A file reached twice is skipped without an error, for instance an MDD found beside
            // the MDX and also selected by the user. This has to come before the volume and name
            // checks, which would report it as a duplicate.
            if (!canonical_seen_.insert(*canonical).second) return {};
        }
        const auto volume = mdd_volume_of(candidate.path, stem_);
        // Different names can mean one volume: with the stem "words", both "words.mdd" and
        // "words.0.mdd" are volume 0, and "words.1.mdd" and "words.01.mdd" are both volume 1.
        if (volume && !volumes_seen_.insert(*volume).second) {
            return model::fail(code::mdx_duplicate_volume,
                               "Выбрано несколько файлов одного тома MDD");
        }
        auto lowered = lower(name);
        if (!lowered) return selection_required();
        // Compared in lower case, so "Style.css" and "style.css" from two folders clash here even
        // if the file system would keep them apart.
        if (!names_seen_.insert(*lowered).second) {
            return model::fail(code::mdx_duplicate_file,
                               "У файлов MDX и его спутников повторяются имена");
        }
        // Counts the copies already made, the main file included; skipped repeats do not use up
        // the limit.
        if (staged_.size() >= kMaxMdxSetFiles) return limit();
        const fs::path target = input_ / name;

        auto copied = candidate.member ? copy_member(candidate.path.native(), target)
                                       : copy_file(candidate.path, target, before);
        if (!copied) return std::unexpected(std::move(copied.error()));
        Role role = Role::css;
        if (has_extension(name, "mdx")) {
            role = Role::mdx;
        } else if (has_extension(name, "mdd")) {
            role = Role::mdd;
        }
        staged_.push_back({role, role == Role::mdd ? volume : std::nullopt, std::move(*copied)});
        return {};
    }

    std::vector<Staged> take() { return std::move(staged_); }

  private:
    static std::unexpected<AppError> unsafe() {
        return model::fail(code::unsafe_resource_path,
                           "MDX и его спутники должны быть обычными файлами");
    }
    static std::unexpected<AppError> limit() {
        return model::fail(code::archive_limit, detail::kArchiveLimit);
    }

    // Called with the stated size before a copy starts, so a set that is too large stops before
    // its next file is written. The builtin returns true when the sum wraps, so a huge size cannot
    // come out as a small total.
    Result<void> count_bytes(std::uint64_t bytes) {
        if (__builtin_add_overflow(total_, bytes, &total_) || total_ > kMaxSourceBytes) {
            return limit();
        }
        return {};
    }

    Result<library::StoredFingerprint> copy_member(const std::string& member,
                                                   const fs::path& target) {
        if (!is_safe_archive_path(member) || archive == nullptr) return selection_required();
        // Flags of 0 ask for the name exactly as listed, letter case included.
        const zip_int64_t found = zip_name_locate(archive, member.c_str(), 0);
        if (found < 0) return std::unexpected(map_zip_error(detail::zip_code_of(archive)));
        const auto index = static_cast<zip_uint64_t>(found);
        zip_stat_t st;
        zip_stat_init(&st);
        // A field of st means something only if its bit in valid is set. The size is needed twice
        // below, for the running total and for the copy.
        if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            return std::unexpected(map_zip_error(detail::zip_code_of(archive)));
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // For an entry made on Unix, the upper 16 bits of the attributes hold the file mode. Mode
        // 0120777 masked with 0170000 gives 0120000, a symbolic link; a plain file's 0100644 gives
        // 0100000.
        const bool link =
            zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0170000) == 0120000;
        if (link || member.ends_with('/')) return selection_required();
        detail::ZipFile file(zip_fopen_index(archive, index, 0));
        if (!file) return std::unexpected(map_zip_error(detail::zip_code_of(archive)));
        if (auto counted = count_bytes(st.size); !counted) {
            return std::unexpected(std::move(counted.error()));
        }
        return detail::copy_member_with_digest(file.get(), target, st.size, closed_);
    }

    // The file is looked at three times: by lstat in add (listed), by fstat once it is open, and
    // by lstat again after the copy. Each later look is compared with an earlier one to notice a
    // change.
    Result<library::StoredFingerprint> copy_file(const fs::path& path, const fs::path& target,
                                                 const struct stat& listed) {
        // O_NOFOLLOW makes a link put there since the lstat fail with ELOOP, which gets the same
        // refusal as in add. O_NONBLOCK keeps a FIFO put there from blocking the open.
        base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        if (!fd) {
            if (errno == ELOOP) return unsafe();
            return std::unexpected(AppError::from_errno(errno));
        }
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) return std::unexpected(AppError::from_errno(errno));
        // The path may lead to another file by now; equal inode and device numbers show that the
        // opened file is the one add examined.
        if (!S_ISREG(opened.st_mode) || opened.st_ino != listed.st_ino ||
            opened.st_dev != listed.st_dev) {
            return changed();
        }
        const auto size = static_cast<std::uint64_t>(opened.st_size);
        if (auto counted = count_bytes(size); !counted) {
            return std::unexpected(std::move(counted.error()));
        }
        auto copied = detail::copy_file_with_digest(fd.get(), target, size, closed_);
        if (!copied) return copied;
        struct stat after {};
        if (::lstat(path.c_str(), &after) != 0) return std::unexpected(AppError::from_errno(errno));
        // A different size or modification time means the file was written to during the copy,
        // which could then mix old and new content.
        if (!S_ISREG(after.st_mode) || after.st_size != opened.st_size ||
            !same_time(after, opened)) {
            return changed();
        }
        return copied;
    }

    static std::unexpected<AppError> changed() {
        return model::fail(code::source_changed, "Исходный файл изменился при подготовке импорта");
    }

    fs::path input_;
    std::string stem_;
    // A reference, so the caller's flag must outlive this object.
    const SessionClosedFlag& closed_;
    std::uint64_t total_ = 0;
    std::set<fs::path> canonical_seen_;
    std::set<std::uint64_t> volumes_seen_;
    std::set<std::string> names_seen_;
    std::vector<Staged> staged_;
};

// Applied to archive members only. There any CSS beside the MDX belongs to the set, whereas
// list_folder takes only a CSS that shares the MDX's stem.
bool is_companion(const fs::path& path, std::string_view stem) {
    return mdd_volume_of(path, stem).has_value() || has_extension(last_component(path), "css");
}

// The regular files of the MDX's folder that belong to its set.
Result<void> list_folder(const fs::path& folder, std::string_view stem,
                         const SessionClosedFlag& closed, std::vector<Candidate>& out) {
    struct CloseDir {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    // A bare "words.mdx" has an empty parent path, which opendir would refuse, so the current
    // folder is named explicitly.
    std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return std::unexpected(AppError::from_errno(errno));
    while (true) {
        if (auto open = check_session_open(closed); !open) return open;
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared in each round because other calls in the loop may have set it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return std::unexpected(AppError::from_errno(errno));
            return {};
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const fs::path path = folder / std::string(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
        if (!S_ISREG(st.st_mode)) continue;
        // With the stem "words", "Words.CSS" matches. A name that is not valid UTF-8 becomes an
        // empty string here, which cannot match because stage_mdx_input refuses an empty stem.
        const bool css_of_main =
            has_extension(name, "css") && lower(name_stem(name)).value_or(std::string()) == stem;
        if (mdd_volume_of(path, stem) || css_of_main) out.push_back({path, false});
    }
}

// members is read only when in_archive is set and must not be null then. The result may name a
// file twice; MdxStaging::add sorts that out.
Result<std::vector<Candidate>> collect(const fs::path& main_path, bool in_archive,
                                       const std::vector<std::string>* members,
                                       const std::vector<fs::path>& other_selected,
                                       std::string_view stem, const SessionClosedFlag& closed) {
    std::vector<Candidate> out{{main_path, in_archive}};
    if (in_archive) {
        const fs::path parent = member_parent(main_path.native());
        for (const auto& member : *members) {
            // Only the MDX's own folder counts: for "dict/words.mdx", "dict/words.1.mdd" is taken
            // but "dict/res/style.css" is not. The MDX is no companion of itself, so it is not
            // added again.
            if (member_parent(member) == parent && is_companion(member, stem)) {
                out.push_back({member, true});
            }
        }
    } else if (auto listed = list_folder(main_path.parent_path(), stem, closed, out); !listed) {
        return std::unexpected(std::move(listed.error()));
    }
    // These lie on disk even when the main file is in an archive, and their names need not match
    // the stem. A folder among them is passed over; a file of another kind refuses the whole
    // selection.
    for (const auto& path : other_selected) {
        const std::string name = last_component(path);
        if (has_extension(name, "mdd") || has_extension(name, "css")) {
            out.push_back({path, false});
            continue;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(AppError::from_errno(errno));
        if (!S_ISDIR(st.st_mode)) return selection_required();
    }
    return out;
}

}  // namespace

bool has_mdd_extension(const fs::path& path) {
    return has_extension(last_component(path), "mdd");
}

// main_stem must already be lower-cased. With "words", "Words.mdd" gives 0 and "words.12.mdd"
// gives 12, while "words2.mdd" and "words.x.mdd" give nothing.
std::optional<std::uint64_t> mdd_volume_of(const fs::path& path, std::string_view main_stem) {
    const std::string name = last_component(path);
    if (!has_extension(name, "mdd")) return std::nullopt;
    const auto stem = lower(name_stem(name));
    if (!stem) return std::nullopt;
    if (*stem == main_stem) return 0;
    // The length test comes first: it keeps the index below in range and ensures that at least one
    // character follows the dot, so "words..mdd" is no volume.
    if (stem->size() <= main_stem.size() + 1 || !stem->starts_with(main_stem) ||
        (*stem)[main_stem.size()] != '.') {
        return std::nullopt;
    }
    std::uint64_t volume = 0;
    for (const char c : std::string_view(*stem).substr(main_stem.size() + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks that volume * 10 + digit fits before computing it. 18446744073709551615 still
        // passes; with a final 6 the bound drops to 1844674407370955160, one below volume, and the
        // name is refused.
        if (volume > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        volume = volume * 10 + digit;
    }
    return volume;
}

// archive_members selects the mode: when set, main_source is a ZIP and the MDX is one of those
// members; otherwise main_source is the MDX itself.
Result<StagedMdxInput> stage_mdx_input(
    const fs::path& main_source, const std::vector<fs::path>& other_selected,
    const std::optional<std::vector<std::string>>& archive_members, const fs::path& staging_folder,
    const SessionClosedFlag& closed) {
    const fs::path input = staging_folder / "mdx-input";
    if (auto made = create_folder(input); !made) return std::unexpected(std::move(made.error()));

    detail::ZipArchive archive;
    fs::path main_path = main_source;
    if (archive_members) {
        std::vector<const std::string*> mdx;
        for (const auto& member : *archive_members) {
            if (has_extension(last_component(member), "mdx")) mdx.push_back(&member);
        }
        if (mdx.size() != 1) return selection_required();
        auto fd = detail::open_regular_file(main_source);
        if (!fd) return std::unexpected(std::move(fd.error()));
        int open_error = 0;
        // On success the archive takes over the descriptor, so fd must release it or it would be
        // closed twice. On failure it still belongs to fd, which is why the release comes after
        // the check.
        archive.reset(zip_fdopen(fd->get(), ZIP_RDONLY, &open_error));
        if (!archive) return std::unexpected(map_zip_error(open_error));
        (void)fd->release();
        main_path = *mdx.front();
    }

    const std::string main_name = last_component(main_path);
    if (main_name.empty()) return selection_required();
    const auto stem = lower(name_stem(main_name));
    if (!stem || stem->empty()) return selection_required();

    auto candidates =
        collect(main_path, archive_members.has_value(),
                archive_members ? &*archive_members : nullptr, other_selected, *stem, closed);
    if (!candidates) return std::unexpected(std::move(candidates.error()));

    MdxStaging staging(input, *stem, closed);
    staging.archive = archive.get();
    for (const auto& candidate : *candidates) {
        if (auto added = staging.add(candidate); !added) {
            return std::unexpected(std::move(added.error()));
        }
    }
    auto staged = staging.take();
    // Volumes compare as numbers, so 2 comes before 10, which sorting by name would reverse. MDD
    // files without a volume follow the numbered ones, and the path settles what is left.
    std::ranges::stable_sort(staged, [](const Staged& a, const Staged& b) {
        if (a.role != b.role) return a.role < b.role;
        if (a.volume != b.volume) {
            if (!a.volume) return false;
            if (!b.volume) return true;
            return *a.volume < *b.volume;
        }
        return a.fingerprint.path < b.fingerprint.path;
    });
    if (staged.empty()) return selection_required();

    StagedMdxInput result;
    result.source.main = staged.front().fingerprint.path;
    for (std::size_t i = 1; i < staged.size(); ++i)
        result.source.attachments.push_back(staged[i].fingerprint.path);
    // Moves the fingerprints out, so it has to follow the lines above that still read their paths.
    // Their order stays that of the main file and then the attachments.
    for (auto& file : staged)
        result.fingerprints.push_back(std::move(file.fingerprint));
    return result;
}

// Takes the folder by value and passes it on with the result, because the staged paths point into
// it and must not outlive it.
Result<StagedMdxSelection> stage_mdx_selection(
    const fs::path& main_source, const std::vector<fs::path>& other_selected,
    const std::optional<std::vector<std::string>>& archive_members, storage::TempDir staging_folder,
    const SessionClosedFlag& closed) {
    auto staged = stage_mdx_input(main_source, other_selected, archive_members,
                                  staging_folder.path(), closed);
    if (!staged) return std::unexpected(std::move(staged.error()));  // the folder goes with it
    return StagedMdxSelection{std::move(*staged), std::move(staging_folder)};
}

}  // namespace wordmere::sources
