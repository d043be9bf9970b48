/*
 * Turns headword, zone and link kinds into text through the JSON codec: name() gives the bare
 * word, and to_json() gives that word as a quoted JSON string.
 */
#include "wordmere/model/entry.hpp"

namespace wordmere::model {

std::string_view name(HeadwordKind kind) {
    return json::Codec<HeadwordKind>::name(kind);
}
std::string_view name(ZoneKind kind) {
    return json::Codec<ZoneKind>::name(kind);
}
std::string_view name(LinkKind kind) {
    return json::Codec<LinkKind>::name(kind);
}
std::string to_json(HeadwordKind kind) {
    return json::to_text(kind);
}
std::string to_json(ZoneKind kind) {
    return json::to_text(kind);
}
std::string to_json(LinkKind kind) {
    return json::to_text(kind);
}

}  // namespace wordmere::model
