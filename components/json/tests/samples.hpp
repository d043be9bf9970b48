/*
 * Pairs each sample type with a `describe` overload that tells the codec its JSON names, the
 * members behind them and how absent ones are treated. The codec picks an overload through the
 * `of<T>` argument. The order inside a description matters: it sets the places in array form, the
 * order of members in written text and the index of each variant. The tests compare messages that
 * contain these names, so the strings are part of what is tested.
 */
#pragma once

// Sample records in the shapes the command and contract records use.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "wordmere/json/codec.hpp"

namespace wordmere::json::samples {

struct DiagnosticRequest {
    std::string job_id;
    std::uint64_t offset = 0;
    // Lets a test compare a whole record with the expected one in a single check.
    friend bool operator==(const DiagnosticRequest&, const DiagnosticRequest&) = default;
    // A friend defined inside the class is found only through its argument: the type inside
    // `of<...>` brings this class into the lookup. No call has to name the class.
    friend auto describe(of<DiagnosticRequest>) {
        return record("DiagnosticRequest", required("job_id", &DiagnosticRequest::job_id),
                      required("offset", &DiagnosticRequest::offset));
    }
};

struct Page {
    std::optional<std::string> after;
    friend bool operator==(const Page&, const Page&) = default;
    // `optional` allows the member to be absent or null in an object. In an array its place must
    // still be there.
    friend auto describe(of<Page>) { return record("Page", optional("after", &Page::after)); }
};

// Each member is defaulted, so a test can give just the one number it is about.
struct Numbers {
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::int32_t i32 = 0;
    std::uint8_t u8 = 0;
    double f64 = 0;
    friend auto describe(of<Numbers>) {
        return record("Numbers", defaulted("u32", &Numbers::u32), defaulted("u64", &Numbers::u64),
                      defaulted("i32", &Numbers::i32), defaulted("u8", &Numbers::u8),
                      defaulted("f64", &Numbers::f64));
    }
};

enum class SearchMode { exact, prefix, full_text, combined };
// No enumerator values are passed, so the names are tied to them by position. Keep both lists in
// the same order, or values will be read and written under the wrong name.
inline auto describe(of<SearchMode>) {
    return enumeration<SearchMode>("SearchMode", "exact", "prefix", "full_text", "combined");
}

enum class LinkKind { entry, external };
inline auto describe(of<LinkKind>) {
    return enumeration<LinkKind>("LinkKind", "entry", "external");
}

// An enum with a data-carrying variant.
struct EncodingAuto {
    friend bool operator==(const EncodingAuto&, const EncodingAuto&) = default;
};
// `newtype` with a member pointer makes `label` itself the data, so the JSON holds a string and
// not an object with a `label` member.
struct EncodingManual {
    std::string label;
    friend bool operator==(const EncodingManual&, const EncodingManual&) = default;
};
using EncodingChoice = std::variant<EncodingAuto, EncodingManual>;
// `EncodingChoice` is an alias of a standard library type and cannot have a friend of its own.
// This free function is still found, because the alternatives live in this namespace.
inline auto describe(of<EncodingChoice>) {
    return external<EncodingChoice>("EncodingChoice", unit<EncodingAuto>("auto"),
                                    newtype<EncodingManual>("manual", &EncodingManual::label));
}

// Trailing defaulted members.
struct Options {
    bool include_resource_folder = false;
    std::optional<std::string> module_id;
    std::optional<EncodingChoice> archive_encoding;
    friend auto describe(of<Options>) {
        // The two defaulted members stand last, which is what lets an array leave them off.
        return record("Options",
                      required("include_resource_folder", &Options::include_resource_folder),
                      defaulted("module_id", &Options::module_id),
                      defaulted("archive_encoding", &Options::archive_encoding));
    }
};

// An internally tagged enum of variant records.
struct Clipboard {
    std::string text;
    friend auto describe(of<Clipboard>) {
        // This name, not the tag, appears in messages about the variant's length, as in "struct
        // variant Input::Password with 1 element".
        return variant_record("Input::Clipboard", required("text", &Clipboard::text));
    }
};
struct Dropped {
    std::vector<std::string> paths;
    friend auto describe(of<Dropped>) {
        return variant_record("Input::Dropped", required("paths", &Dropped::paths));
    }
};
struct Password {
    std::string password;
    friend auto describe(of<Password>) {
        return variant_record("Input::Password", required("password", &Password::password));
    }
};
struct ArchiveChoice {
    std::string member;
    bool remember = false;
    friend auto describe(of<ArchiveChoice>) {
        return variant_record("Input::ArchiveChoice", required("member", &ArchiveChoice::member),
                              defaulted("remember", &ArchiveChoice::remember));
    }
};
// Has no description because a `unit` variant has no data to read or write.
struct Nothing {};
using Input = std::variant<Clipboard, Dropped, Password, ArchiveChoice, Nothing>;
// Without a member pointer, `newtype` uses the alternative's own description, and its members
// stand beside the `kind` tag. The order here also gives the indexes, so adding a variant in the
// middle would shift those after it.
inline auto describe(of<Input>) {
    return internal<Input>("Input", "kind", newtype<Clipboard>("clipboard"),
                           newtype<Dropped>("dropped"), newtype<Password>("password"),
                           newtype<ArchiveChoice>("archive_choice"), unit<Nothing>("nothing"));
}

// A record with a flattened internally tagged member.
struct Request {
    Input input;
    std::uint32_t api_version = 0;
    std::optional<std::string> target;
    friend auto describe(of<Request>) {
        // The flattened member is given without a name: its own members take part directly in the
        // surrounding object. Being listed first, they are also written first.
        return record("Request", flatten(&Request::input),
                      required("api_version", &Request::api_version),
                      optional("target", &Request::target));
    }
};

// An adjacently tagged enum.
struct ScopeAll {};
struct ScopeFavorites {};
struct ScopeGroup {
    std::string id;
};
struct ScopeDictionaries {
    std::vector<std::string> ids;
};
using SearchScope = std::variant<ScopeAll, ScopeFavorites, ScopeGroup, ScopeDictionaries>;
// The data goes under `value` and the tag under `type`. For `group` that is a string and for
// `dictionaries` an array, since the pointers select the field inside each struct.
inline auto describe(of<SearchScope>) {
    return adjacent<SearchScope>(
        "SearchScope", "type", "value", unit<ScopeAll>("all"), unit<ScopeFavorites>("favorites"),
        newtype<ScopeGroup>("group", &ScopeGroup::id),
        newtype<ScopeDictionaries>("dictionaries", &ScopeDictionaries::ids));
}

// An untagged enum over an adjacently tagged path and a plain string.
struct UnixBytes {
    std::string base64;
};
using NativePath = std::variant<UnixBytes>;
// Having a single variant, this accepts only index 0 when the tag is a number.
inline auto describe(of<NativePath>) {
    return adjacent<NativePath>("NativePathV1", "encoding", "value",
                                newtype<UnixBytes>("unix_bytes", &UnixBytes::base64));
}
struct NativeStored {
    NativePath path;
};
struct PlainStored {
    std::string text;
};
using StoredPath = std::variant<NativeStored, PlainStored>;
// The alternatives are tried from top to bottom and the first that reads wins. The names given
// here do not appear in the JSON.
inline auto describe(of<StoredPath>) {
    return untagged<StoredPath>("StoredPath", newtype<NativeStored>("native", &NativeStored::path),
                                newtype<PlainStored>("plain", &PlainStored::text));
}

// Collections, untyped values and members left out when written.
struct Bag {
    std::set<std::string> permissions;
    std::map<std::string, std::string> labels;
    std::vector<StoredPath> paths;
    Value details;
    bool pending = false;
    std::optional<std::uint32_t> size;
    friend auto describe(of<Bag>) {
        // The two skip rules affect writing only: a false `pending` and an empty `size` are left
        // out, while empty collections such as `paths` are still written as `[]`.
        return record("Bag", defaulted("permissions", &Bag::permissions),
                      defaulted("labels", &Bag::labels), defaulted("paths", &Bag::paths),
                      defaulted("details", &Bag::details),
                      defaulted("pending", &Bag::pending).skip_if_false(),
                      optional("size", &Bag::size).skip_if_none());
    }
};

// Declaration order differs from name order.
struct Failure {
    std::string code;
    std::string message;
    bool retryable = false;
    std::optional<std::string> job_id;
    Value details;
    friend auto describe(of<Failure>) {
        // Messages call this record `AppError`, whatever the struct is named. The first three
        // members must be present, `job_id` may be absent from an object, and `details` may also
        // be left off the end of an array.
        return record(
            "AppError", required("code", &Failure::code), required("message", &Failure::message),
            required("retryable", &Failure::retryable), optional("job_id", &Failure::job_id),
            defaulted("details", &Failure::details));
    }
};

}  // namespace wordmere::json::samples
