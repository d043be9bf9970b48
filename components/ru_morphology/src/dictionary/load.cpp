/*
 * Builds the dictionary from its in-memory sections and refuses data whose parts disagree. The
 * metadata is read first, because it holds the expected table lengths, the prefixes and the name
 * used to label the tag table. Grammemes follow, then the tags that refer to them, then suffixes,
 * and after these the paradigms, whose ids are checked against the finished tables; the words DAWG
 * comes last. The first fault ends the load and is returned with the label of its section, so no
 * partly filled dictionary gets out.
 */
#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology {

namespace {

using nlohmann::json;

constexpr std::string_view kMemory = "<memory>/";

std::string label_of(std::string_view file_name) {
    return std::string(kMemory) + std::string(file_name);
}

// Returning std::unexpected rather than a full result lets functions with different value types
// return this failure directly.
std::unexpected<MorphologyError> json_failure(std::string label, std::string message) {
    return std::unexpected(MorphologyError{std::move(label), JsonError{std::move(message)}});
}
std::unexpected<MorphologyError> metadata_failure(std::string label, MetadataError error) {
    return std::unexpected(MorphologyError{std::move(label), std::move(error)});
}

// Parses one JSON section; nothing but white space may follow the value.
std::expected<json, MorphologyError> parse_section(Bytes section, const std::string& label) {
    const auto* begin = reinterpret_cast<const char*>(section.data());
    // The JSON library reports bad input by throwing; the exception is turned into a returned
    // error here, so callers deal with one kind of failure.
    try {
        return json::parse(begin, begin + section.size());
    } catch (const json::exception& e) {
        return json_failure(label, e.what());
    }
}

// Reads the typed members of the metadata; the first fault names the key it concerns.
class MetaReader {
  public:
    // The map is held by reference and must outlive the reader; the label is the reader's own
    // copy.
    MetaReader(const std::map<std::string, json, std::less<>>& map, std::string label)
        : map_(map), label_(std::move(label)) {}

    // Once set, this turns the later reads into no-ops. A caller can therefore read a long run of
    // keys without checks and look here once at the end.
    std::optional<MorphologyError> error;

    // Null means that a fault is recorded, either an earlier one or the missing key just noted, so
    // callers simply skip the value.
    const json* find(std::string_view key) {
        if (error) return nullptr;
        const auto it = map_.find(key);
        if (it == map_.end()) {
            fault("missing key \"" + std::string(key) + "\"");
            return nullptr;
        }
        return &it->second;
    }
    void text(std::string_view key, std::string& out) {
        if (const auto* v = find(key)) text_value(key, *v, out);
    }
    void unsigned_integer(std::string_view key, std::uint64_t& out) {
        if (const auto* v = find(key)) unsigned_value(key, *v, out);
    }
    // Takes the value itself rather than looking up the key, so it also serves array elements and
    // object members; `key` is then just the name shown in the message. `out` is left unchanged on
    // a fault.
    void text_value(std::string_view key, const json& v, std::string& out) {
        if (error) return;
        if (!v.is_string()) return fault("key \"" + std::string(key) + "\": expected a text");
        out = v.get_ref<const std::string&>();
    }
    void unsigned_value(std::string_view key, const json& v, std::uint64_t& out) {
        if (error) return;
        // The parser stores non-negative integers as unsigned, but "-0" as a signed zero, which
        // the next branch admits. -5 and 1.0 are both refused.
        if (v.is_number_unsigned()) {
            out = v.get<std::uint64_t>();
        } else if (v.is_number_integer() && v.get<std::int64_t>() == 0) {
            out = 0;  // "-0"
        } else {
            fault("key \"" + std::string(key) + "\": expected an unsigned integer");
        }
    }
    void fault(std::string message) {
        // Keeping the first fault matters because later ones may be mere consequences of it.
        if (!error) error = MorphologyError{label_, JsonError{std::move(message)}};
    }

  private:
    const std::map<std::string, json, std::less<>>& map_;
    std::string label_;
};

// Accepts the options either as an object, looked up by name with extra keys ignored, or as an
// array of exactly four values in the order of kKeys. Both shapes are reduced to four pointers, so
// the checks below are written once. With [1, 3, 5, [""]] the 3 becomes min_paradigm_popularity.
void read_compile_options(MetaReader& r, const json& v, CompileOptions& out) {
    static constexpr std::string_view kKeys[] = {"min_ending_freq", "min_paradigm_popularity",
                                                 "max_suffix_length", "paradigm_prefixes"};
    // The pointers refer into `v`, which isn't changed while they are in use. They are all set
    // once the branches below have passed, as the other paths return.
    std::array<const json*, 4> values{};
    if (v.is_object()) {
        for (std::size_t i = 0; i < 4; ++i) {
            const auto it = v.find(kKeys[i]);
            if (it == v.end()) {
                return r.fault("compile_options: missing key \"" + std::string(kKeys[i]) + "\"");
            }
            values[i] = &*it;
        }
    } else if (v.is_array() && v.size() == 4) {
        for (std::size_t i = 0; i < 4; ++i)
            values[i] = &v[i];
    } else {
        return r.fault("key \"compile_options\": expected an object or an array of four values");
    }
    r.unsigned_value("min_ending_freq", *values[0], out.min_ending_freq);
    r.unsigned_value("min_paradigm_popularity", *values[1], out.min_paradigm_popularity);
    r.unsigned_value("max_suffix_length", *values[2], out.max_suffix_length);
    if (r.error) return;
    if (!values[3]->is_array()) return r.fault("key \"paradigm_prefixes\": expected an array");
    for (const auto& prefix : *values[3]) {
        std::string text;
        r.text_value("paradigm_prefixes", prefix, text);
        if (r.error) return;
        out.paradigm_prefixes.push_back(std::move(text));
    }
}

std::expected<Metadata, MorphologyError> read_metadata(Bytes section) {
    const auto label = label_of("meta.json");
    auto parsed = parse_section(section, label);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_array()) return json_failure(label, "expected an array of [key, value] pairs");

    // The transparent comparator lets the reader look up a string_view without building a
    // std::string for it.
    std::map<std::string, json, std::less<>> map;
    for (auto& pair : *parsed) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string()) {
            return json_failure(label, "expected an array of [key, value] pairs");
        }
        auto key = pair[0].get<std::string>();
        // A repeated key is refused, since emplace would silently keep the first value and drop
        // the second.
        if (map.contains(key)) {
            return metadata_failure(label, metadata_error::DuplicateMetaKey{std::move(key)});
        }
        map.emplace(std::move(key), std::move(pair[1]));
    }

    Metadata m;
    // The map is complete at this point, and the reader's pointers into it stay valid while the
    // members are read.
    MetaReader r(map, label);
    r.text("language_code", m.language_code);
    r.text("format_version", m.format_version);
    r.text("pymorphy2_version", m.pymorphy2_version);
    r.text("compiled_at", m.compiled_at);
    r.text("source", m.source);
    r.text("source_version", m.source_version);
    r.text("source_revision", m.source_revision);
    r.unsigned_integer("source_lexemes_count", m.source_lexemes_count);
    r.unsigned_integer("source_links_count", m.source_links_count);
    r.unsigned_integer("gramtab_length", m.gramtab_length);
    if (const auto* formats = r.find("gramtab_formats")) {
        if (!formats->is_object()) r.fault("key \"gramtab_formats\": expected an object");
        // The error test in the loop condition also covers a value that isn't an object: the fault
        // above stops the loop before it.key(), which is valid for objects alone.
        for (auto it = formats->begin(); !r.error && it != formats->end(); ++it) {
            std::string file;
            r.text_value("gramtab_formats", it.value(), file);
            m.gramtab_formats.emplace_back(it.key(), std::move(file));
        }
    }
    r.unsigned_integer("paradigms_length", m.paradigms_length);
    r.unsigned_integer("suffixes_length", m.suffixes_length);
    r.unsigned_integer("words_dawg_length", m.words_dawg_length);
    if (const auto* options = r.find("compile_options")) {
        read_compile_options(r, *options, m.compile_options);
    }
    if (const auto* lengths = r.find("prediction_suffixes_dawg_lengths")) {
        if (!lengths->is_array()) {
            r.fault("key \"prediction_suffixes_dawg_lengths\": expected an array");
        } else {
            for (const auto& v : *lengths) {
                // A fresh value per element, appended after the error check, keeps a refused
                // element out of the list.
                std::uint64_t n = 0;
                r.unsigned_value("prediction_suffixes_dawg_lengths", v, n);
                if (r.error) break;
                m.prediction_suffixes_dawg_lengths.push_back(n);
            }
        }
    }
    // This must come before the checks below, which would otherwise judge members that were never
    // filled in.
    if (r.error) return std::unexpected(*r.error);

    // The comparison is of exact text, so "2.40" is refused too. As it follows the key checks,
    // metadata of another version that lacks a key is reported for the missing key instead.
    if (m.format_version != "2.4") {
        return metadata_failure(label,
                                metadata_error::UnsupportedFormatVersion{m.format_version, "2.4"});
    }
    if (m.language_code != "ru") {
        return metadata_failure(label, metadata_error::UnsupportedLanguage{m.language_code, "ru"});
    }
    // The lengths are expected to match the paradigm prefixes one to one: three prefixes with two
    // lengths give LengthMismatch{3, 2}.
    const auto prefixes = m.compile_options.paradigm_prefixes.size();
    if (prefixes == 0) return metadata_failure(label, metadata_error::NoParadigmPrefixes{});
    if (m.prediction_suffixes_dawg_lengths.size() != prefixes) {
        return metadata_failure(label, metadata_error::LengthMismatch{
                                           prefixes, m.prediction_suffixes_dawg_lengths.size()});
    }
    return m;
}

// A plain file name: one path component (either separator counts), not "." or "..", no drive.
bool is_plain_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Both separators are refused on every platform, so the same data loads or fails alike
    // everywhere.
    if (name.find_first_of("/\\") != std::string_view::npos) return false;
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A letter and a colon at the start are refused, as in "C:tags.json", while "1:tags.json"
    // passes.
    if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return false;
    return true;
}

std::expected<std::vector<std::string>, MorphologyError> read_text_array(Bytes section,
                                                                         const std::string& label) {
    // Serves both the tag table and the suffix table. Order is kept, because a text's position is
    // its id, and an empty array gives an empty list; comparing the count with the metadata is
    // left to the caller.
    auto parsed = parse_section(section, label);
    if (!parsed) return std::unexpected(parsed.error());
    if (!parsed->is_array()) return json_failure(label, "expected an array of texts");
    std::vector<std::string> texts;
    texts.reserve(parsed->size());
    for (auto& v : *parsed) {
        if (!v.is_string()) return json_failure(label, "expected an array of texts");
        // The strings are moved out of the parsed tree, which is dropped on return, so a large
        // table isn't copied.
        texts.push_back(std::move(v.get_ref<std::string&>()));
    }
    return texts;
}

std::expected<std::vector<GrammemeEntry>, MorphologyError> read_grammemes(Bytes section) {
    const auto label = label_of("grammemes.json");
    auto parsed = parse_section(section, label);
    if (!parsed) return std::unexpected(parsed.error());
    const auto shape = "expected an array of [name, parent, alias, description] texts";
    if (!parsed->is_array()) return json_failure(label, shape);
    std::vector<GrammemeEntry> entries;
    entries.reserve(parsed->size());
    for (auto& v : *parsed) {
        // The size is tested before the elements, so the four indexed reads below stay in range.
        // Empty texts pass here; the loader refuses an empty name later and takes an empty parent
        // to mean none.
        if (!v.is_array() || v.size() != 4 ||
            !std::all_of(v.begin(), v.end(), [](const json& t) { return t.is_string(); })) {
            return json_failure(label, shape);
        }
        entries.push_back(GrammemeEntry{v[0].get<std::string>(), v[1].get<std::string>(),
                                        v[2].get<std::string>(), v[3].get<std::string>()});
    }
    return entries;
}

}  // namespace

// Splits at spaces and commas alike and takes the first piece as the part of speech:
// "NOUN,anim,masc sing,nomn" gives NOUN with anim, masc, nomn, sing. An empty text gives an empty
// part of speech, and two adjacent separators give an empty grammeme; the loader refuses both, as
// no grammeme has an empty name.
Tag Tag::parse(std::string_view text) {
    Tag tag;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        const auto end = text.find_first_of(" ,", start);
        const auto piece =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (first) {
            tag.part_of_speech = std::string(piece);
            first = false;
        } else {
            tag.grammemes.emplace_back(piece);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Sorting comes first because std::unique removes only adjacent duplicates, and has() relies
    // on the order for its binary search.
    std::sort(tag.grammemes.begin(), tag.grammemes.end());
    tag.grammemes.erase(std::unique(tag.grammemes.begin(), tag.grammemes.end()),
                        tag.grammemes.end());
    return tag;
}

// Needs `grammemes` sorted, as parse leaves it; code that edits the list has to keep the order.
// The part of speech isn't searched, so asking for it by name gives false unless it is also listed
// as a grammeme.
bool Tag::has(std::string_view grammeme) const {
    return std::binary_search(grammemes.begin(), grammemes.end(), grammeme);
}

std::expected<RussianDictionary, MorphologyError> RussianDictionary::load(
    const DictionarySections& data) {
    RussianDictionary d;
    auto metadata = read_metadata(data.meta);
    if (!metadata) return std::unexpected(metadata.error());
    d.metadata = std::move(*metadata);

    const auto meta_label = label_of("meta.json");
    // Other formats may be listed and are ignored; this one has to be present.
    const auto format =
        std::find_if(d.metadata.gramtab_formats.begin(), d.metadata.gramtab_formats.end(),
                     [](const auto& f) { return f.first == "opencorpora-int"; });
    if (format == d.metadata.gramtab_formats.end()) {
        return metadata_failure(meta_label,
                                metadata_error::UnknownGramtabFormat{"opencorpora-int"});
    }
    // The name serves here just to build the label for errors, as the table's bytes come from
    // data.gramtab.
    if (!is_plain_file_name(format->second)) {
        return metadata_failure(meta_label, metadata_error::BadGramtabFileName{format->second});
    }
    const auto gramtab_label = label_of(format->second);

    auto grammemes = read_grammemes(data.grammemes);
    if (!grammemes) return std::unexpected(grammemes.error());
    d.grammemes = std::move(*grammemes);
    const auto grammemes_label = label_of("grammemes.json");
    // Holds views into the names in d.grammemes, so that list must not be changed or replaced
    // until the tags below have been checked.
    std::unordered_set<std::string_view> names;
    for (const auto& g : d.grammemes) {
        if (g.name.empty()) {
            return metadata_failure(grammemes_label, metadata_error::EmptyGrammemeName{});
        }
        if (!names.insert(g.name).second) {
            return metadata_failure(grammemes_label, metadata_error::DuplicateGrammeme{g.name});
        }
    }
    // A second pass, because a parent may be listed after its child and the set of names has to be
    // complete first.
    for (const auto& g : d.grammemes) {
        if (!g.parent.empty() && !names.contains(g.parent)) {
            return metadata_failure(grammemes_label,
                                    metadata_error::UnknownParentGrammeme{g.name, g.parent});
        }
    }

    auto tag_texts = read_text_array(data.gramtab, gramtab_label);
    if (!tag_texts) return std::unexpected(tag_texts.error());
    if (tag_texts->size() != d.metadata.gramtab_length) {
        return metadata_failure(gramtab_label, metadata_error::LengthMismatch{
                                                   d.metadata.gramtab_length, tag_texts->size()});
    }
    d.tags.reserve(tag_texts->size());
    // The position in the table is the tag id that paradigm forms refer to, so tags are appended
    // in order and none is skipped.
    for (std::size_t id = 0; id < tag_texts->size(); ++id) {
        auto tag = Tag::parse((*tag_texts)[id]);
        if (!names.contains(tag.part_of_speech)) {
            return metadata_failure(gramtab_label,
                                    metadata_error::UnknownTagGrammeme{id, tag.part_of_speech});
        }
        for (const auto& piece : tag.grammemes) {
            if (!names.contains(piece)) {
                return metadata_failure(gramtab_label,
                                        metadata_error::UnknownTagGrammeme{id, piece});
            }
        }
        d.tags.push_back(std::move(tag));
    }

    const auto suffixes_label = label_of("suffixes.json");
    auto suffixes = read_text_array(data.suffixes, suffixes_label);
    if (!suffixes) return std::unexpected(suffixes.error());
    if (suffixes->size() != d.metadata.suffixes_length) {
        return metadata_failure(suffixes_label, metadata_error::LengthMismatch{
                                                    d.metadata.suffixes_length, suffixes->size()});
    }
    d.suffixes = std::move(*suffixes);

    const auto paradigms_label = label_of("paradigms.array");
    // Takes the sizes of the finished tables to check ids against, so suffixes, tags and prefixes
    // have to be in place by now. build_parse indexes these tables without checks of its own and
    // depends on this.
    auto paradigms = read_paradigms(data.paradigms, d.metadata.paradigms_length, d.suffixes.size(),
                                    d.tags.size(), d.prefixes().size());
    if (!paradigms) return std::unexpected(MorphologyError{paradigms_label, paradigms.error()});
    d.paradigms = std::move(*paradigms);

    const auto words_label = label_of("words.dawg");
    auto words = WordsDawg::read(data.words);
    if (!words) return std::unexpected(MorphologyError{words_label, words.error()});
    d.words = std::move(*words);
    // Set after the assignment above, which replaces the whole object. The label is kept twice:
    // analyze uses words.path for faults of the lookup and words_path for faults in building a
    // parse.
    d.words.path = words_label;
    d.words_path = words_label;
    return d;
}

}  // namespace wordmere::ru_morphology
