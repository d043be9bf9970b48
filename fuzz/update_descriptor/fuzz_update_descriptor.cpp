// The core update's feed inputs, in the four modes of update_modes.hpp. Any input must end in a
// value or the update's error, without a fault, an abort or a leak.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update_modes.hpp"
#include "update_test_support.hpp"
#include "wordmere/update/descriptor.hpp"
#include "wordmere/update/minisign.hpp"

namespace {

using namespace wordmere;

update::testing::Trusted& trusted() {
    static auto* t = new update::testing::Trusted();  // kept for the whole run
    return *t;
}

void read_minisign(std::string_view rest) {
    const auto first = rest.find(fuzz::kMinisignSeparator);
    if (first == std::string_view::npos) {
        (void)update::MinisignSignature::parse(rest);
        return;
    }
    const std::string_view key_file = rest.substr(0, first);
    std::string_view after = rest.substr(first + 1);
    const auto second = after.find(fuzz::kMinisignSeparator);
    const std::string_view signature = after.substr(0, second);
    const std::string_view data =
        second == std::string_view::npos ? std::string_view{} : after.substr(second + 1);
    (void)update::MinisignSignature::parse(signature);
    auto key = update::MinisignPublicKey::from_file(key_file);
    if (!key) return;
    (void)update::verify_minisign(*key, signature, std::as_bytes(std::span(data)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto mode = static_cast<fuzz::UpdateMode>(data[0] % fuzz::kUpdateModes);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (mode) {
        case fuzz::UpdateMode::descriptor: {
            auto& t = trusted();
            (void)update::CoreReleaseDescriptor::from_signed(t.sign(std::string(rest)), *t.manager);
            break;
        }
        case fuzz::UpdateMode::latest:
            (void)update::Latest::from_json(rest);
            break;
        case fuzz::UpdateMode::url:
            (void)update::check_update_url(rest);
            break;
        case fuzz::UpdateMode::minisign:
            read_minisign(rest);
            break;
    }
    return 0;
}
