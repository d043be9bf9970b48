/*
 * Turns a seed into repeatable package content. Random feeds the word makers, a Vocabulary built
 * beforehand supplies the running text, and write_content draws headwords, definitions, examples
 * and ids from a single stream, storing one row per article. The content depends on the order of
 * the draws, so adding, removing or moving a call to Random changes what is generated after it.
 * Sampling leaves a Vocabulary unchanged, so one can serve several dictionaries. A failed database
 * step ends the process through check, so no benchmark goes on to measure a half-written package.
 */
#pragma once

// Generated dictionaries for the search benchmarks: made-up Latin or Cyrillic words with a few
// real English and Russian ones among them (so that word forms have something to find),
// definitions drawn from a vocabulary with a Zipf distribution, written as the content.sqlite of
// a package.

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "wordmere/model/entry.hpp"
#include "wordmere/storage/database.hpp"
#include "wordmere/storage/package_format.hpp"

namespace bench_search {

// The sequence follows from the seed alone, using unsigned 64-bit arithmetic that wraps by
// definition, so it is the same with every compiler and standard library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be 0, as the remainder would be undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // Keeps the top 53 bits, which a double holds exactly, and divides by 2^53. The result can be
    // 0 but stays below 1.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

  private:
    std::uint64_t state_;
};

// The order matters: Vocabulary puts these words first, so the earlier a word stands here, the
// more often it appears in definitions. The common words of the query benchmark depend on that.
inline const std::vector<std::string>& real_words(bool cyrillic) {
    static const std::vector<std::string> latin = {
        "run",   "leaf",  "leave", "go",    "be",    "good",  "well",  "house", "dog",
        "cat",   "book",  "axis",  "axe",   "child", "mouse", "goose", "stand", "write",
        "speak", "water", "light", "night", "bring", "think", "carry", "study", "city",
        "box",   "fox",   "wolf",  "knife", "life",  "wife",  "man",   "woman", "tooth",
    };
    static const std::vector<std::string> cyrillic_words = {
        "дом",     "книга",  "стол",   "вода",   "рука",   "нога",  "город",   "время",  "человек",
        "год",     "дело",   "жизнь",  "день",   "глаз",   "слово", "место",   "лицо",   "друг",
        "сторона", "голова", "работа", "земля",  "конец",  "часть", "ребёнок", "мать",   "отец",
        "ночь",    "окно",   "дорога", "деньги", "вопрос", "сила",  "война",   "страна", "лес",
    };
    return cyrillic ? cyrillic_words : latin;
}

// Each query is a form of a word in real_words, some of them irregular ("mice" of "mouse", «людей»
// of «человек»), so a new one needs its base word there as well.
inline const std::vector<std::string>& inflected_queries(bool cyrillic) {
    static const std::vector<std::string> latin = {
        "running", "leaves", "books", "houses", "children", "mice",  "geese", "wrote",
        "spoke",   "cities", "boxes", "wolves", "knives",   "lives", "teeth", "thinking"};
    static const std::vector<std::string> cyrillic_words = {
        "книги", "домами", "столы",  "воды",   "руки",   "ногами", "города", "людей",
        "годы",  "делами", "словам", "лицами", "друзья", "головы", "земли",  "окнами"};
    return cyrillic ? cyrillic_words : latin;
}

// A made-up word of two to four syllables.
inline std::string made_up_word(Random& r, bool cyrillic) {
    // Letters are kept as strings because a Cyrillic one takes two bytes in UTF-8; picking single
    // chars would split it.
    static const std::vector<std::string> lc = {"b", "c", "d", "f", "g", "h", "j", "k", "l",
                                                "m", "n", "p", "r", "s", "t", "v", "w", "z"};
    static const std::vector<std::string> lv = {"a", "e", "i", "o", "u", "y"};
    static const std::vector<std::string> cc = {"б", "в", "г", "д", "ж", "з", "к", "л", "м", "н",
                                                "п", "р", "с", "т", "ф", "х", "ц", "ч", "ш"};
    static const std::vector<std::string> cv = {"а", "е", "и", "о", "у", "ы", "э", "ю", "я", "ё"};
    const auto& cons = cyrillic ? cc : lc;
    const auto& vow = cyrillic ? cv : lv;
    std::string w;
    // Two to four syllables of two or three letters each, so a word has 4 to 12 letters.
    const std::size_t syllables = 2 + r.below(3);
    for (std::size_t s = 0; s < syllables; ++s) {
        w += cons[r.below(cons.size())];
        w += vow[r.below(vow.size())];
        if (r.below(4) == 0) w += cons[r.below(cons.size())];
    }
    return w;
}

// A vocabulary of distinct words with a Zipf sampler over it.
class Vocabulary {
  public:
    // The real words go in whole, even when `size` is smaller than their number, so the vocabulary
    // is never empty.
    Vocabulary(bool cyrillic, std::size_t size, std::uint64_t seed) {
        Random r(seed);
        for (const auto& w : real_words(cyrillic))
            words_.push_back(w);
        while (words_.size() < size)
            words_.push_back(made_up_word(r, cyrillic));
        // Word i weighs 1/(i + 1), and the running sums are scaled to end at 1. Three words would
        // give 0.545, 0.818 and 1, so a draw of 0.6 picks the second. In a vocabulary of 20,000
        // the first word takes about 9.5% of the draws.
        double sum = 0;
        for (std::size_t i = 0; i < words_.size(); ++i) {
            sum += 1.0 / static_cast<double>(i + 1);
            cumulative_.push_back(sum);
        }
        for (auto& c : cumulative_)
            c /= sum;
    }
    const std::string& zipf(Random& r) const {
        const auto it = std::lower_bound(cumulative_.begin(), cumulative_.end(), r.unit());
        // The cap keeps the index inside the list should the search ever run off its end.
        return words_[std::min<std::size_t>(static_cast<std::size_t>(it - cumulative_.begin()),
                                            words_.size() - 1)];
    }
    const std::string& uniform(Random& r) const { return words_[r.below(words_.size())]; }
    const std::vector<std::string>& words() const { return words_; }

  private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
};

// The index benchmark fills this by position, so the order of the fields matters. write_content
// reads only `cyrillic`, `entries` and `seed`; the id, version and title reach the index through
// the callers.
struct GeneratedDictionary {
    std::string dictionary_id;
    std::string dictionary_version = "v1";
    std::string title;
    bool cyrillic = false;
    std::size_t entries = 0;
    std::uint64_t seed = 1;
};

// Callers put the database work itself in the argument, so this must stay a real function: an
// assert that is compiled out would drop the work too.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "generator: %s failed\n", what);
        std::abort();
    }
}

// The headword of article `i`: now and then a real word, mostly a made-up one.
inline std::string headword_of(Random& r, bool cyrillic) {
    const auto& real = real_words(cyrillic);
    // About 2,000 of 100,000 articles get a real headword, so the same headword recurs across
    // articles. One in eight of the rest is a two-word phrase.
    if (r.below(50) == 0) return real[r.below(real.size())];
    std::string w = made_up_word(r, cyrillic);
    if (r.below(8) == 0) w += " " + made_up_word(r, cyrillic);
    return w;
}

// Writes `folder`/content.sqlite with the package schema and `d.entries` generated articles.
inline void write_content(const std::filesystem::path& folder, const GeneratedDictionary& d,
                          const Vocabulary& vocabulary) {
    std::filesystem::create_directories(folder);
    const auto path = folder / "content.sqlite";
    // Starts from no file, so the schema is never applied over tables left by an earlier run.
    std::filesystem::remove(path);
    auto conn = wordmere::storage::DatabaseConnection::open(
        path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    check(conn.has_value(), "open");
    // Gives up rollback and crash protection for speed, which suits a file that can be generated
    // again.
    check(conn->execute_batch("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;").has_value(),
          "settings");
    check(conn->execute_batch(wordmere::storage::kPackageSchema).has_value(), "schema");
    // One transaction holds all the inserts; committing each row by itself would be far slower.
    check(conn->execute_batch("BEGIN").has_value(), "begin");
    auto insert = conn->prepare(
        "INSERT INTO entries(entry_id,source_id,source_order,identity_key,fingerprint,"
        "display_headword,data) VALUES(?1,?2,?3,?4,'f',?5,?6)");
    check(insert.has_value(), "prepare");
    Random r(d.seed);
    // An id is 36 characters and a terminating zero, so 40 bytes are enough.
    char id[40];
    for (std::size_t i = 0; i < d.entries; ++i) {
        wordmere::model::ImportedEntry e;
        e.source_id = std::to_string(i);
        e.source_name = "generated.dsl";
        e.source_line = i;
        const std::string head = headword_of(r, d.cyrillic);
        e.display_headword = head;
        e.raw_headwords.push_back(head);
        e.headwords.push_back({head, head, wordmere::model::HeadwordKind::primary});
        if (r.below(5) == 0) {
            const std::string alt = made_up_word(r, d.cyrillic);
            e.raw_headwords.push_back(alt);
            e.headwords.push_back({alt, alt, wordmere::model::HeadwordKind::alternate});
        }
        std::string definition;
        // 6 to 25 words.
        const std::size_t words = 6 + r.below(20);
        for (std::size_t k = 0; k < words; ++k) {
            if (k > 0) definition.push_back(' ');
            definition += vocabulary.zipf(r);
        }
        e.zones.push_back({wordmere::model::ZoneKind::definition, definition, std::nullopt});
        if (r.below(3) == 0) {
            std::string example = head;
            for (std::size_t k = 0; k < 5; ++k)
                example += " " + vocabulary.zipf(r);
            e.zones.push_back({wordmere::model::ZoneKind::example, example, std::nullopt});
        }
        // Needs no escaping, since generated text is only letters and spaces.
        e.html = "<div><b>" + head + "</b> " + definition + "</div>";
        e.source_fingerprint = "f";
        const auto a = r.next(), b = r.next();
        // Shapes two draws as a version 4 UUID: the 4 and the 8 are fixed, the other digits come
        // from separate bits of `a` and `b`. Ids therefore repeat from run to run with the same
        // seed.
        std::snprintf(id, sizeof id, "%08x-%04x-4%03x-8%03x-%012llx",
                      static_cast<unsigned>(a >> 32), static_cast<unsigned>(a & 0xffff),
                      static_cast<unsigned>((a >> 16) & 0xfff), static_cast<unsigned>(b & 0xfff),
                      static_cast<unsigned long long>((b >> 16) & 0xffffffffffffull));
        // The article's number serves as source id, order and identity key, which keeps them
        // distinct within a package even when headwords repeat.
        check(insert
                  ->execute(std::string_view(id), e.source_id, static_cast<std::int64_t>(i),
                            std::to_string(i), e.display_headword, e.to_json())
                  .has_value(),
              "insert");
    }
    check(conn->execute_batch("COMMIT").has_value(), "commit");
}

inline std::uintmax_t file_bytes(const std::filesystem::path& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    // A missing file counts as 0 bytes, so callers can add the size of a -wal file that may not
    // exist. On error file_size itself returns the largest value of its type.
    return ec ? 0 : n;
}

}  // namespace bench_search
