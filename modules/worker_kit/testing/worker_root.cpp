/*
 * Builds a test's folder tree under a random name, so parallel runs do not collide, and deletes it
 * again on destruction.
 */
#include "worker_root.hpp"

#include <fstream>

#include "fake_host.hpp"
#include "wordmere/base/random.hpp"

namespace wordmere::worker_kit::testing {

WorkerRoot::WorkerRoot(std::string_view prefix, std::string_view module_id,
                       std::string_view version)
    : root_(std::filesystem::temp_directory_path() / (std::string(prefix) + *base::new_uuid_v4())) {
    // Also creates the root and the job folder above the outbox; the module folder comes from
    // write_test_manifest.
    std::filesystem::create_directories(outbox());
    write_test_manifest(module(), module_id, version);
}

WorkerRoot::~WorkerRoot() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path WorkerRoot::write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path path = root_ / name;
    // Replaces an existing file; folders within `name` must already exist.
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::filesystem::path WorkerRoot::write(std::string_view name,
                                        const std::vector<std::uint8_t>& bytes) const {
    return write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace wordmere::worker_kit::testing
