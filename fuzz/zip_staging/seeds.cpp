// Seeds: archives written by libzip as users' archivers write them: stored and deflated members,
// folders, a Windows path, and members under each cipher the staging accepts (AES-128, AES-192,
// AES-256 and the traditional one) with the target's password, each staged with and without it;
// and hostile layouts written byte by byte: entries that share stored bytes, local header offsets
// from ZIP64 fields that no file position can hold.

#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/seeds.hpp"
#include "zip_layout.hpp"

namespace {

struct SeedMember {
    std::string name;
    std::string data;
    bool store = false;
    zip_uint16_t encryption = ZIP_EM_NONE;
};

[[noreturn]] void fail(const char* what, zip_t* archive) {
    std::fprintf(stderr, "seed archive: %s: %s\n", what, archive ? zip_strerror(archive) : "");
    std::exit(1);
}

// The archive's bytes, written by libzip into memory.
std::string zip_bytes(const std::vector<SeedMember>& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) fail("buffer", nullptr);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) fail("open", nullptr);
    for (const auto& m : members) {
        zip_int64_t index = -1;
        if (!m.name.empty() && m.name.back() == '/') {
            index = zip_dir_add(archive, m.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* data = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
            if (data == nullptr) fail("data", archive);
            index = zip_file_add(archive, m.name.c_str(), data, ZIP_FL_ENC_RAW);
            if (index < 0) zip_source_free(data);
        }
        if (index < 0) fail("add", archive);
        const auto i = static_cast<zip_uint64_t>(index);
        if (m.store && zip_set_file_compression(archive, i, ZIP_CM_STORE, 0) != 0) {
            fail("store", archive);
        }
        if (m.encryption != ZIP_EM_NONE &&
            zip_file_set_encryption(archive, i, m.encryption, "fuzz password") != 0) {
            fail("encrypt", archive);
        }
    }
    if (zip_close(archive) != 0) fail("close", archive);
    // An archive of no member is removed by libzip rather than written: the end record alone.
    if (members.empty()) {
        zip_source_free(buffer);
        return std::string("PK\x05\x06", 4) + std::string(18, '\0');
    }
    std::string bytes;
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) fail("read", nullptr);
    bytes.resize(st.size);
    if (zip_source_read(buffer, bytes.data(), bytes.size()) !=
        static_cast<zip_int64_t>(bytes.size())) {
        fail("read", nullptr);
    }
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

}  // namespace

void wordmere_fuzz_write_seeds(wordmere::fuzz::SeedWriter& seeds) {
    const std::string text = "#NAME \"Seed\"\n\ncat\n\tкошка\ndog\n\tсобака\n";
    const std::string repeated(3000, 's');
    const struct {
        const char* name;
        zip_uint16_t method;
    } ciphers[] = {{"aes128", ZIP_EM_AES_128},
                   {"aes192", ZIP_EM_AES_192},
                   {"aes256", ZIP_EM_AES_256},
                   {"zipcrypto", ZIP_EM_TRAD_PKWARE}};
    std::vector<std::pair<std::string, std::string>> archives = {
        {"plain", zip_bytes({{"dict/", ""},
                             {"dict/words.dsl", text},
                             {"folder\\words.ann", "#NAME \"x\""},
                             {"empty.txt", "", true}})},
        {"stored", zip_bytes({{"words.dsl", repeated, true}})},
        {"empty", zip_bytes({})},
    };
    for (const auto& cipher : ciphers) {
        for (const bool store : {false, true}) {
            const std::string name = std::string(cipher.name) + (store ? "-stored" : "-deflated");
            archives.emplace_back(name,
                                  zip_bytes({{"secret.dsl", repeated, store, cipher.method}}));
        }
        archives.emplace_back(std::string(cipher.name) + "-mixed",
                              zip_bytes({{"open.txt", text},
                                         {"secret.dsl", text, false, cipher.method},
                                         {"empty.dsl", "", true, cipher.method}}));
    }
    namespace mt = wordmere::modules::testing;
    const auto true_far = mt::build_zip(mt::zip64_offset(0));
    const std::pair<const char*, std::vector<mt::ZipEntrySpec>> layouts[] = {
        {"overlap-quoted-deflated", mt::quoted_overlap(8, std::string(65536, '\0'))},
        {"overlap-quoted-stored", mt::quoted_overlap(3, text, 0)},
        {"overlap-shared-header", mt::shared_local_header("words.dsl", text)},
        {"zip64-offset-true", mt::zip64_offset(0)},
        {"zip64-offset-2-62", mt::zip64_offset(1ull << 62)},
        {"zip64-offset-2-63", mt::zip64_offset(1ull << 63)},
        {"zip64-offset-2-64-less-1", mt::zip64_offset(~0ull)},
        {"zip64-offset-past-the-end", mt::zip64_offset(true_far.size())},
    };
    for (const auto& [name, entries] : layouts)
        archives.emplace_back(name, mt::build_zip(entries));
    // Two archives in one file, the first where only the ZIP library looks too.
    const auto bomb = mt::quoted_overlap(4, std::string(65536, '\0'));
    archives.emplace_back("two-directories", mt::two_directories(bomb));
    archives.emplace_back("two-directories-far", mt::two_directories(bomb, 65558));
    archives.emplace_back("two-directories-comment", mt::two_directories(bomb, 0, true));
    for (const auto& [name, bytes] : archives) {
        seeds.add(name + "-password", std::string(1, '\1') + bytes);
        seeds.add(name, std::string(1, '\0') + bytes);
    }
}
