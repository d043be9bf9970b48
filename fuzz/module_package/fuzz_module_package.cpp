// A module package through verification, in the three modes of package_modes.hpp. Any input must
// end in a verified package or the package error, without a fault, an abort or a leak.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "package_modes.hpp"
#include "wmmod_builder.hpp"
#include "wordmere/base/unique_fd.hpp"
#include "wordmere/modules/package.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wordmere;
using modules::testing::PackageBuilder;

// Keys made for this process, the builder's package and a folder for the input.
struct Fixture {
    modules::testing::TrustFixture trust;
    contracts::CoreCapabilities core = modules::testing::core();
    PackageBuilder builder{trust};
    fs::path input;

    Fixture() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-wmmod-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        input = fs::path(pattern) / "input.wmmod";
        builder.list_files();
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // kept for the whole run
    return *f;
}

// A package of the builder's payload with `module_json` signed by the target's key.
std::string signed_package(Fixture& f, const std::string& module_json) {
    auto entries = f.builder.entries();
    entries[0].data = module_json;
    entries[1].data = f.trust.module_sig(module_json);
    return modules::testing::build_zip(entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Fixture& f = fixture();
    const auto mode = static_cast<fuzz::PackageMode>(data[0] % fuzz::kPackageModes);
    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (mode == fuzz::PackageMode::manifest) rest = signed_package(f, rest);
    PackageBuilder::write_bytes(f.input, rest);
    if (mode == fuzz::PackageMode::archive) {
        base::UniqueFd fd(::open(f.input.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) std::abort();
        (void)modules::check_package_archive(fd.get(), f.builder.manifest.files);
        return 0;
    }
    (void)modules::verify_module_package(f.input, f.trust.state, f.core);
    return 0;
}
