/*
 * Finds the paradigm and form numbers stored for a word in a DAWG held as an array of units and a
 * parallel guide. The lookup follows the word's bytes and then a separator byte; the subtree below
 * that is searched depth first, its paths spelling Base64 payloads. Node numbers are computed from
 * the data, so they are checked against the shorter of the two arrays before use.
 */
#include <algorithm>
#include <array>
#include <span>

#include "wordmere/base/base64.hpp"
#include "wordmere/ru_morphology/dictionary.hpp"

namespace wordmere::ru_morphology {

namespace {

constexpr std::uint32_t kHasLeaf = 1u << 8;
constexpr std::uint32_t kExtension = 1u << 9;
constexpr std::uint32_t kIsLeaf = 1u << 31;
// The leaf bit belongs to the mask, so a leaf unit can't pass for a child reached by a byte label.
constexpr std::uint32_t kLabelMask = kIsLeaf | 0xFF;
// Four payload bytes make eight Base64 characters, and one newline may follow them.
constexpr std::size_t kPayloadLimit = 9;
constexpr char kSeparator = '\x01';

std::uint32_t offset_of(std::uint32_t unit) {
    // The extension bit becomes a shift of 8 (512 >> 6), so a stored offset of 3 means 3 without
    // the bit and 768 with it.
    return (unit >> 10) << ((unit & kExtension) >> 6);
}

}  // namespace

std::expected<std::vector<WordForm>, DataError> WordsDawg::lookup(std::string_view word) const {
    std::vector<WordForm> out;
    // A word containing the separator byte would walk on into the payloads. The length 2 is
    // spelled out because the literal begins with a NUL, which would otherwise end it at once.
    if (word.find_first_of(std::string_view("\0\x01", 2)) != std::string_view::npos) return out;
    const std::uint64_t n = std::min(units.size(), guide.size());
    std::uint32_t node = 0;
    const auto follow = [&](unsigned char byte) -> std::expected<bool, DataError> {
        if (node >= n) return std::unexpected(data_error::IndexOutOfRange{node, n});
        const std::uint32_t target = node ^ offset_of(units[node]) ^ byte;
        if (target >= n) return std::unexpected(data_error::IndexOutOfRange{target, n});
        // A differing label means there is no such edge, so the word is unknown rather than the
        // data damaged, and `node` stays where it was.
        if ((units[target] & kLabelMask) != byte) return false;
        node = target;
        return true;
    };
    for (const char c : word) {
        auto moved = follow(static_cast<unsigned char>(c));
        if (!moved) return std::unexpected(moved.error());
        if (!*moved) return out;
    }
    auto moved = follow(static_cast<unsigned char>(kSeparator));
    if (!moved) return std::unexpected(moved.error());
    if (!*moved) return out;

    std::string completion;
    completion.reserve(kPayloadLimit + 1);
    if (auto ok = collect_payloads(node, completion, out); !ok) return std::unexpected(ok.error());
    return out;
}

std::expected<void, DataError> WordsDawg::collect_payloads(std::uint32_t node,
                                                           std::string& completion,
                                                           std::vector<WordForm>& out) const {
    // The guide is as long as the units for every DAWG that `read` made.
    const std::uint64_t n = std::min(units.size(), guide.size());
    // This also bounds the recursion: damaged units that form a cycle end in an error once the
    // path reaches ten bytes.
    if (completion.size() > kPayloadLimit) {
        return std::unexpected(data_error::PayloadTooLong{kPayloadLimit});
    }
    if (node >= n) return std::unexpected(data_error::IndexOutOfRange{node, n});
    const std::uint32_t unit = units[node];
    if ((unit & kHasLeaf) == 0) {
        if (guide[node][0] == 0) return std::unexpected(data_error::DeadEnd{node});
    } else {
        const std::uint32_t leaf = node ^ offset_of(unit);
        if (leaf >= n) return std::unexpected(data_error::IndexOutOfRange{leaf, n});
        if ((units[leaf] & kIsLeaf) == 0) return std::unexpected(data_error::MissingLeaf{node, n});
        std::string_view payload(completion);
        if (payload.ends_with('\n')) payload.remove_suffix(1);
        std::array<std::uint8_t, 8> bytes{};
        const auto length =
            wordmere::base::base64_decode_into(payload, std::as_writable_bytes(std::span(bytes)));
        if (!length) return std::unexpected(data_error::BadPayloadEncoding{});
        if (*length != 4) return std::unexpected(data_error::BadPayloadLength{4, *length});
        // Both numbers are stored high byte first: "AAUAAg==" decodes to 0, 5, 0, 2, which is
        // paradigm 5, form 2.
        out.push_back(WordForm{static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]),
                               static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3])});
        if (guide[node][0] == 0) return {};
    }

    // The sibling chain is read from the guide and could loop; refusing a repeated label limits it
    // to 255 steps.
    std::array<bool, 256> seen{};
    std::uint8_t label = guide[node][0];
    const std::uint32_t base = node ^ offset_of(unit);
    while (label != 0) {
        if (seen[label]) return std::unexpected(data_error::RepeatedLabel{label, node});
        seen[label] = true;
        const std::uint32_t child = base ^ label;
        if (child >= n) return std::unexpected(data_error::IndexOutOfRange{child, n});
        if ((units[child] & kLabelMask) != label) {
            return std::unexpected(data_error::LabelMismatch{label, node});
        }
        completion.push_back(static_cast<char>(label));
        auto ok = collect_payloads(child, completion, out);
        // The buffer is shared by the whole search, so the label is removed before the result is
        // looked at and the next sibling starts from the same path.
        completion.pop_back();
        if (!ok) return ok;
        // The first child's label sits in the parent's guide entry, the next sibling's in the
        // child's own.
        label = guide[child][1];
    }
    return {};
}

}  // namespace wordmere::ru_morphology
