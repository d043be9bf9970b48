#pragma once

// Owning handles of libzip objects. An archive handle is discarded (no changes written) unless
// its owner closes it and releases the handle.

#include <zip.h>

#include <memory>

namespace wordmere::sources::detail {

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileClose>;

inline int zip_code_of(zip_t* archive) {
    return zip_error_code_zip(zip_get_error(archive));
}

}  // namespace wordmere::sources::detail
