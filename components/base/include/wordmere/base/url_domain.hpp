#pragma once

// The bytes that no domain may hold once it is in ASCII: the URL Standard's forbidden domain
// code points (C0 controls, space, DEL and # % / : < > ? @ [ \ ] ^ |). The URL parser and the
// article's link check refuse a host by the same set.

namespace wordmere::base {

constexpr bool is_forbidden_domain_byte(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return true;
    switch (c) {
        case '#':
        case '%':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

}  // namespace wordmere::base
