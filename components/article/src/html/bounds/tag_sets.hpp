#pragma once

// Sets of HTML tags that the tree's building and the reading of foreign content both look up.

#include <gumbo.h>

#include <array>
#include <cstddef>

namespace wordmere::article::detail::bounds {

template <std::size_t N>
constexpr bool in(GumboTag tag, const std::array<GumboTag, N>& set) {
    for (GumboTag t : set) {
        if (t == tag) return true;
    }
    return false;
}

inline constexpr std::array kVoidTags = {GUMBO_TAG_AREA,   GUMBO_TAG_BR,    GUMBO_TAG_EMBED,
                                         GUMBO_TAG_IMG,    GUMBO_TAG_IMAGE, GUMBO_TAG_KEYGEN,
                                         GUMBO_TAG_WBR,    GUMBO_TAG_INPUT, GUMBO_TAG_PARAM,
                                         GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK, GUMBO_TAG_HR};

// Void elements of the head, opened and closed at once wherever they stand.
inline constexpr std::array kHeadVoid = {GUMBO_TAG_BASE,     GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,
                                         GUMBO_TAG_MENUITEM, GUMBO_TAG_LINK,     GUMBO_TAG_META};

}  // namespace wordmere::article::detail::bounds
