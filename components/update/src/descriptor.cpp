/*
 * Turns the bytes of a Core release descriptor into typed data and decides whether that data is
 * acceptable. Reading has two stages: a strict JSON parse with typed readers that check shape and
 * number ranges, then validate(), which checks the values and how they agree with each other.
 * from_signed() joins both with the signature and revocation checks and fixes their order. The
 * smaller latest-version document and the URL rule used for update addresses are handled here too.
 */
#include "wordmere/update/descriptor.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>

#include "wordmere/base/hex.hpp"
#include "wordmere/base/sha256.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/contracts/strict.hpp"
#include "wordmere/model/codes/update.hpp"
#include "wordmere/modules/manager.hpp"

namespace wordmere::update {

namespace code = model::code;
using json::Value;

namespace {

// The typed read works on the strict value; any failure is one "invalid_data", so the readers
// below only say whether they succeeded.
struct Fail {};

template <typename T>
using Got = std::expected<T, Fail>;

// Returns a pointer into the object, so it is valid only while the parsed value lives and stays
// unchanged. Null means the member is absent; a member holding JSON null still gives a pointer.
const Value* member(const Value& object, std::string_view name) {
    const auto it = object.find(std::string(name));
    return it == object.end() ? nullptr : &*it;
}

// An object whose member names all stand in `known` (when `refuse_unknown`).
bool object_with(const Value& v, std::initializer_list<std::string_view> known,
                 bool refuse_unknown) {
    if (!v.is_object()) return false;
    if (!refuse_unknown) return true;
    for (const auto& [name, _] : v.items()) {
        if (std::find(known.begin(), known.end(), name) == known.end()) return false;
    }
    return true;
}

Got<std::string> text(const Value& object, std::string_view name) {
    const Value* v = member(object, name);
    if (v == nullptr || !v->is_string()) return std::unexpected(Fail{});
    return v->get<std::string>();
}

// Accepts only numbers stored as unsigned integers, then checks the range before narrowing. For a
// 32-bit target, 4294967296 is refused here, where a bare cast would turn it into 0.
template <typename U>
Got<U> unsigned_integer(const Value& v) {
    if (!v.is_number_unsigned()) return std::unexpected(Fail{});
    const auto n = v.get<std::uint64_t>();
    if (n > std::numeric_limits<U>::max()) return std::unexpected(Fail{});
    return static_cast<U>(n);
}

template <typename U>
Got<U> unsigned_member(const Value& object, std::string_view name) {
    const Value* v = member(object, name);
    if (v == nullptr) return std::unexpected(Fail{});
    return unsigned_integer<U>(*v);
}

Got<Version> version_of(const Value& v) {
    if (!v.is_string()) return std::unexpected(Fail{});
    auto parsed = Version::parse(v.get_ref<const std::string&>());
    if (!parsed) return std::unexpected(Fail{});
    return std::move(*parsed);
}

Got<Version> version_member(const Value& object, std::string_view name) {
    const Value* v = member(object, name);
    if (v == nullptr) return std::unexpected(Fail{});
    return version_of(*v);
}

// Converts with the given element reader, which must return a Got<T>. One bad element fails the
// whole array, so a caller never sees a partial list; an empty array is accepted.
template <typename T, typename F>
Got<std::vector<T>> array_member(const Value& object, std::string_view name, F element) {
    const Value* v = member(object, name);
    if (v == nullptr || !v->is_array()) return std::unexpected(Fail{});
    std::vector<T> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        auto got = element(item);
        if (!got) return std::unexpected(Fail{});
        out.push_back(std::move(*got));
    }
    return out;
}

// The three members must be present and no others may stand beside them. Only types are checked
// here; the name, hash and size limits are left to validate().
Got<CoreArtifact> read_artifact(const Value& v) {
    if (!object_with(v, {"file", "sha256", "bytes"}, true)) return std::unexpected(Fail{});
    auto file = text(v, "file");
    auto sha = text(v, "sha256");
    auto bytes = unsigned_member<std::uint64_t>(v, "bytes");
    if (!file || !sha || !bytes) return std::unexpected(Fail{});
    return CoreArtifact{std::move(*file), std::move(*sha), *bytes};
}

// A reversed range such as min 5, max 3 is still read successfully; validate() is what refuses it.
Got<SchemaRange> read_schemas(const Value& v) {
    if (!object_with(v, {"min", "max"}, true)) return std::unexpected(Fail{});
    auto min = unsigned_member<std::uint32_t>(v, "min");
    auto max = unsigned_member<std::uint32_t>(v, "max");
    if (!min || !max) return std::unexpected(Fail{});
    return SchemaRange{*min, *max};
}

Got<std::optional<UpdaterMetadata>> read_updater(const Value* v) {
    // An absent member and an explicit null both mean "no updater" and count as success with an
    // empty optional. That is different from the Fail returned when the object is present but
    // malformed.
    if (v == nullptr || v->is_null()) return std::optional<UpdaterMetadata>{};
    if (!object_with(*v, {"version", "url", "metadata_url", "signature"}, true)) {
        return std::unexpected(Fail{});
    }
    auto version = text(*v, "version");
    auto url = text(*v, "url");
    auto metadata_url = text(*v, "metadata_url");
    auto signature = text(*v, "signature");
    if (!version || !url || !metadata_url || !signature) return std::unexpected(Fail{});
    return UpdaterMetadata{std::move(*version), std::move(*url), std::move(*metadata_url),
                           std::move(*signature)};
}

// Unknown members skipped; all eight required; `permissions` a set.
Got<contracts::CoreCapabilities> read_capabilities(const Value& v) {
    if (!v.is_object()) return std::unexpected(Fail{});
    const auto u32 = [](const Value& item) { return unsigned_integer<std::uint32_t>(item); };
    const auto str = [](const Value& item) -> Got<std::string> {
        if (!item.is_string()) return std::unexpected(Fail{});
        return item.get<std::string>();
    };
    auto core_version = version_member(v, "core_version");
    auto target = text(v, "target");
    auto host_apis = array_member<Version>(v, "host_apis", version_of);
    auto ui_sdks = array_member<Version>(v, "ui_sdks", version_of);
    auto workers = array_member<std::uint32_t>(v, "worker_protocols", u32);
    auto imports = array_member<std::uint32_t>(v, "import_contracts", u32);
    auto exports = array_member<std::uint32_t>(v, "export_contracts", u32);
    auto permissions = array_member<std::string>(v, "permissions", str);
    if (!core_version || !target || !host_apis || !ui_sdks || !workers || !imports || !exports ||
        !permissions) {
        return std::unexpected(Fail{});
    }
    contracts::CoreCapabilities c;
    c.core_version = std::move(*core_version);
    c.target = std::move(*target);
    c.host_apis = std::move(*host_apis);
    c.ui_sdks = std::move(*ui_sdks);
    c.worker_protocols = std::move(*workers);
    c.import_contracts = std::move(*imports);
    c.export_contracts = std::move(*exports);
    // Repeated permissions collapse into one entry instead of failing the read, so ["a", "a"]
    // becomes a set with one element.
    c.permissions = std::set<std::string>(permissions->begin(), permissions->end());
    return c;
}

// Members are looked up and checked for presence before any nested object is read, because the
// nested readers take references and the pointers must not be null. The updater is the exception:
// it is optional, so its pointer goes to read_updater() unchecked. Unknown member names are
// refused at this level, while read_capabilities() lets them through.
Got<CoreReleaseDescriptor> read_descriptor(const Value& v) {
    if (!object_with(v,
                     {"descriptor_version", "kind", "version", "target", "build_id", "validation",
                      "artifact", "capabilities", "schemas", "updater", "provenance"},
                     true)) {
        return std::unexpected(Fail{});
    }
    CoreReleaseDescriptor d;
    auto descriptor_version = unsigned_member<std::uint32_t>(v, "descriptor_version");
    auto kind = text(v, "kind");
    auto version = version_member(v, "version");
    auto target = text(v, "target");
    auto build_id = text(v, "build_id");
    const Value* validation = member(v, "validation");
    const Value* artifact = member(v, "artifact");
    const Value* capabilities = member(v, "capabilities");
    const Value* schemas = member(v, "schemas");
    const Value* provenance = member(v, "provenance");
    if (!descriptor_version || !kind || !version || !target || !build_id || validation == nullptr ||
        !validation->is_boolean() || artifact == nullptr || capabilities == nullptr ||
        schemas == nullptr || provenance == nullptr) {
        return std::unexpected(Fail{});
    }
    auto a = read_artifact(*artifact);
    auto c = read_capabilities(*capabilities);
    auto s = read_schemas(*schemas);
    auto u = read_updater(member(v, "updater"));
    // The type is checked before the generic conversion, so a provenance that is not an object is
    // refused here whatever that conversion would accept.
    if (!provenance->is_object()) return std::unexpected(Fail{});
    auto p = json::from_value<contracts::BuildProvenance>(*provenance);
    if (!a || !c || !s || !u || !p) return std::unexpected(Fail{});
    d.descriptor_version = *descriptor_version;
    d.kind = std::move(*kind);
    d.version = std::move(*version);
    d.target = std::move(*target);
    d.build_id = std::move(*build_id);
    d.validation = validation->get<bool>();
    d.artifact = std::move(*a);
    d.capabilities = std::move(*c);
    d.schemas = *s;
    d.updater = std::move(*u);
    d.provenance = std::move(*p);
    return d;
}

// Covers the C0 range, DEL and the C1 range, that is U+0000 to U+001F and U+007F to U+009F.
bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool build_id_ok(std::string_view id) {
    // The limit counts bytes, not characters. The UTF-8 check must come before the loop, which
    // decodes code points and relies on next_code_point() to move pos forward.
    if (id.empty() || id.size() > kMaxBuildIdBytes || !base::is_valid_utf8(id)) return false;
    for (std::size_t pos = 0; pos < id.size();) {
        if (is_control(base::next_code_point(id, pos))) return false;
    }
    return true;
}

// Accepts a single plain path component. Letters, digits and the four listed signs pass, so
// "core-1.2+x.zip" is fine, while "a/b", a name with a space and ".." are refused.
bool file_name_ok(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '+' || c == '-';
    });
}

// Upper-case digits are refused because the hash is later compared as text, where "AB" and "ab"
// would differ.
bool lower_sha256(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

bool CoreArtifact::matches(std::span<const std::byte> data) const {
    // The size is compared first, which spares hashing data that cannot match. A digest that could
    // not be computed counts as a mismatch, so the caller gets false rather than a separate error.
    if (data.size() != bytes) return false;
    const auto digest = base::sha256(data);
    if (!digest) return false;
    const auto hex = base::to_hex(*digest);
    return hex == sha256;
}

// Covers syntax and types only. A descriptor returned from here may still break the rules in
// validate(), so callers that act on it must run that too, as from_signed() does.
Result<CoreReleaseDescriptor> CoreReleaseDescriptor::read(std::string_view bytes) {
    auto value = json::parse_strict(bytes);
    if (!value) return std::unexpected(model::AppError::invalid_data());
    auto descriptor = read_descriptor(*value);
    if (!descriptor) return std::unexpected(model::AppError::invalid_data());
    return std::move(*descriptor);
}

// The order matters. The signature is checked over the raw bytes before they are parsed, so
// unsigned content never reaches the reader. Validation comes before the revocation lookup, which
// therefore gets a hash already known to be 64 lower-case hex digits.
Result<CoreReleaseDescriptor> CoreReleaseDescriptor::from_signed(const SignedCore& signed_core,
                                                                 modules::ModuleManager& manager) {
    if (auto verified =
            manager.verify_core_descriptor_signature(signed_core.bytes, signed_core.signature);
        !verified) {
        return std::unexpected(std::move(verified.error()));
    }
    auto descriptor = read(signed_core.bytes);
    if (!descriptor) return descriptor;
    if (auto valid = descriptor->validate(); !valid) return std::unexpected(valid.error());
    if (auto revoked = manager.check_artifact_not_revoked(descriptor->artifact.sha256); !revoked) {
        return std::unexpected(std::move(revoked.error()));
    }
    return descriptor;
}

// Checks run from the general shape to the optional updater, and the first failure picks the error
// code. The target and version appear twice, at the top level and inside the capabilities, and
// both copies must agree: version 2.1.0 with capabilities for 2.0.0 is refused. The target "any"
// is refused because a Core build must name its platform.
Result<void> CoreReleaseDescriptor::validate() const {
    const bool shape_ok = descriptor_version == 1 && kind == "core" && target != "any" &&
                          target == capabilities.target && version == capabilities.core_version &&
                          build_id_ok(build_id) && schemas.min >= 1 && schemas.min <= schemas.max &&
                          artifact.bytes >= 1 && artifact.bytes <= kMaxArtifactBytes &&
                          file_name_ok(artifact.file) && lower_sha256(artifact.sha256);
    if (!shape_ok)
        return model::fail(code::core_descriptor_invalid, "Некорректный descriptor Core");
    // A descriptor flagged for validation is refused even when everything else about it is
    // correct, and it gets its own code instead of the general shape error.
    if (validation) {
        return model::fail(code::core_validation_forbidden,
                           "Validation Core не предназначен для этой сборки");
    }
    // A missing updater is valid at this level. check_core_candidate() and check_updater_release()
    // are stricter and refuse such a descriptor.
    if (!updater) return {};
    // The updater's version is text, so it is compared with the printed form of the parsed
    // version. It has to match character for character, not merely mean the same version.
    if (updater->version != version.to_string() || updater->signature.empty() ||
        updater->signature.size() > kMaxUpdaterSignatureBytes) {
        return model::fail(code::core_metadata_mismatch,
                           "Версия или подпись updater расходятся с descriptor");
    }
    if (auto url = check_update_url(updater->url); !url) return std::unexpected(url.error());
    if (auto url = check_update_url(updater->metadata_url); !url) {
        return std::unexpected(url.error());
    }
    return {};
}

// Needs only a readable "version" member and ignores others, unlike the descriptor reader. The
// document carries no signature of its own, so check_core_feed() uses the version to choose a
// descriptor and then compares it with the signed one.
json::Read<Latest> Latest::from_json(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) return std::unexpected(value.error());
    const auto fail = [] { return std::unexpected(json::ReadError{"invalid Latest", {}}); };
    if (!value->is_object()) return fail();
    const Value* v = member(*value, "version");
    if (v == nullptr) return fail();
    auto version = version_of(*v);
    if (!version) return fail();
    return Latest{std::move(*version)};
}

// Accepts only https addresses with no user name, password or fragment; a query is allowed. The
// parsed form is returned, so callers can go on with the same URL that was checked.
Result<base::Url> check_update_url(std::string_view text) {
    auto url = base::parse_url(text);
    if (!url) return model::fail(code::core_url_invalid, "Некорректный адрес обновления Core");
    if (url->scheme != "https" || !url->username.empty() || !url->password.empty() ||
        url->fragment.has_value()) {
        return model::fail(code::core_url_invalid,
                           "Обновление Core требует HTTPS без credentials и fragment");
    }
    return std::move(*url);
}

json::Value capabilities_json(const contracts::CoreCapabilities& c) {
    return c.to_json_value();
}

}  // namespace wordmere::update
