#pragma once

// Test archives made with libzip, and the byte patches that give an archive a directory that lies
// about its sizes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/storage/testing/temp_folder.hpp"

namespace wordmere::sources::testing {

struct Member {
    Member() = default;
    Member(std::string n, std::string d, bool s = false, zip_uint16_t e = ZIP_EM_NONE,
           std::string p = {}, std::optional<mode_t> mode = std::nullopt)
        : name(std::move(n)),
          data(std::move(d)),
          store(s),
          encryption(e),
          password(std::move(p)),
          unix_mode(mode) {}

    std::string name;
    std::string data;
    bool store = false;
    zip_uint16_t encryption = ZIP_EM_NONE;
    std::string password;
    std::optional<mode_t> unix_mode;  // written with the Unix "made by" system
};

inline void make_zip(const std::filesystem::path& path, const std::vector<Member>& members) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& m : members) {
        const bool folder = !m.name.empty() && m.name.back() == '/';
        zip_int64_t index = -1;
        if (folder) {
            index = zip_dir_add(archive, m.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
            ASSERT_NE(source, nullptr);
            index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_ENC_RAW);
        }
        ASSERT_GE(index, 0) << m.name << ": " << zip_strerror(archive);
        const auto i = static_cast<zip_uint64_t>(index);
        if (m.store) {
            ASSERT_EQ(zip_set_file_compression(archive, i, ZIP_CM_STORE, 0), 0);
        }
        if (m.encryption != ZIP_EM_NONE) {
            ASSERT_EQ(zip_file_set_encryption(archive, i, m.encryption, m.password.c_str()), 0)
                << zip_strerror(archive);
        }
        if (m.unix_mode) {
            ASSERT_EQ(
                zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX,
                                                 static_cast<zip_uint32_t>(*m.unix_mode) << 16),
                0);
        }
    }
    ASSERT_EQ(zip_close(archive), 0) << zip_strerror(archive);
}

// Rewrites the uncompressed size of the `n`th entry in its local header and its central
// directory record (archives of this file have no ZIP64 records).
inline void patch_declared_size(const std::filesystem::path& path, std::size_t n,
                                std::uint32_t size) {
    std::string bytes = storage::testing::read_file(path);
    const auto patch = [&](std::string_view signature, std::size_t offset) {
        std::size_t at = 0;
        for (std::size_t k = 0; k <= n; ++k) {
            at = bytes.find(signature, k == 0 ? 0 : at + 4);
            ASSERT_NE(at, std::string::npos);
        }
        for (int b = 0; b < 4; ++b)
            bytes[at + offset + b] = static_cast<char>((size >> (8 * b)) & 0xFF);
    };
    patch(std::string_view("PK\x03\x04", 4), 22);
    patch(std::string_view("PK\x01\x02", 4), 24);
    storage::testing::write_file(path, bytes);
}

// Overwrites bytes at `offset` into the `n`th record with the signature `signature`: a local
// header ("PK\3\4") or a central directory record ("PK\1\2").
inline void patch_record(const std::filesystem::path& path, std::string_view signature,
                         std::size_t n, std::size_t offset, std::string_view with) {
    std::string bytes = storage::testing::read_file(path);
    std::size_t at = 0;
    for (std::size_t k = 0; k <= n; ++k) {
        at = bytes.find(signature, k == 0 ? 0 : at + 4);
        ASSERT_NE(at, std::string::npos);
    }
    bytes.replace(at + offset, with.size(), with);
    storage::testing::write_file(path, bytes);
}
inline constexpr std::string_view kLocalHeader{"PK\x03\x04", 4};
inline constexpr std::string_view kCentralRecord{"PK\x01\x02", 4};

struct ReadMember {
    std::string name;
    std::string data;
    zip_uint16_t compression = 0;
    zip_uint16_t encryption = 0;
    friend bool operator==(const ReadMember&, const ReadMember&) = default;
};

// Every entry of an archive with its content, as libzip reads it.
inline std::vector<ReadMember> read_zip(const std::filesystem::path& path) {
    std::vector<ReadMember> out;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    EXPECT_NE(archive, nullptr) << path;
    if (!archive) return out;
    const auto count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        ReadMember m{st.name, std::string(st.size, '\0'), st.comp_method, st.encryption_method};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        EXPECT_NE(file, nullptr);
        if (file) {
            EXPECT_EQ(zip_fread(file, m.data.data(), m.data.size()),
                      static_cast<zip_int64_t>(m.data.size()));
            zip_fclose(file);
        }
        out.push_back(std::move(m));
    }
    zip_discard(archive);
    return out;
}

}  // namespace wordmere::sources::testing
