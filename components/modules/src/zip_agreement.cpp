#include "wordmere/modules/zip_agreement.hpp"

#include <string_view>

namespace wordmere::modules {

namespace {

constexpr std::uint16_t kEncrypted = 1u << 0;
// The method of an AES entry, whose own method the library takes from the AES field.
constexpr std::uint16_t kAesMethod = 99;

bool is_aes(zip_uint16_t method) {
    return method == ZIP_EM_AES_128 || method == ZIP_EM_AES_192 || method == ZIP_EM_AES_256;
}

}  // namespace

bool library_lists_entry(zip_t* zip, std::uint64_t index, const ZipDirectoryEntry& entry) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, ZIP_FL_ENC_RAW, &st) != 0) return false;
    constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE |
                                     ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & kNeeded) != kNeeded || st.name == nullptr) return false;
    // A stored name holding NUL comes back cut short and so differs from ours.
    if (std::string_view(st.name) != entry.name) return false;
    if (st.size != entry.uncompressed_size || st.comp_size != entry.compressed_size) return false;
    // The library leaves out the CRC-32 an AES entry (of the second kind) does not use.
    if ((st.valid & ZIP_STAT_CRC) != 0 && st.crc != entry.crc) return false;
    const bool encrypted = (entry.flags & kEncrypted) != 0;
    if (encrypted != (st.encryption_method != ZIP_EM_NONE)) return false;
    if (st.comp_method == entry.method) return true;
    return entry.method == kAesMethod && is_aes(st.encryption_method);
}

}  // namespace wordmere::modules
