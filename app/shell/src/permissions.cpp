/*
 * Decides whether a window may call a command. Manifests define permissions as lists of allowed
 * and denied commands, and capabilities tie references to those permissions to windows, webviews
 * and a call origin. resolve() flattens both into maps from command to grants, which permits()
 * then consults for a call. A matching denial beats a matching grant, and a command without a
 * matching grant is refused, except for plain commands when no application manifest was given.
 */
#include <algorithm>

#include "wordmere/records/command_table.hpp"
#include "wordmere/shell/permissions.hpp"

namespace wordmere::shell {

namespace {

// A command gathers one entry for each permission reference that names it, and a single matching
// entry is enough for permits().
void add_entry(PermissionList::Grants& grants, const std::string& command, const Capability& cap) {
    grants[command].push_back(GrantEntry{cap.context, cap.windows, cap.webviews, std::nullopt});
}

bool entry_matches(const GrantEntry& e, std::string_view window, std::string_view webview,
                   CallOrigin origin) {
    if (e.context != origin) return false;
    const auto any = [](const std::vector<std::string>& patterns, std::string_view label) {
        return std::any_of(patterns.begin(), patterns.end(),
                           [&](const std::string& p) { return label_matches(p, label); });
    };
    // Either label is enough, so a webview pattern can match in a window that no window pattern
    // names. An empty pattern list matches nothing.
    return any(e.windows, window) || any(e.webviews, webview);
}

}  // namespace

bool label_matches(std::string_view pattern, std::string_view label) {
    // Iterative glob with "*" only; labels are short.
    std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
    while (l < label.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = l;
        } else if (p < pattern.size() && pattern[p] == label[l]) {
            ++p;
            ++l;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes behind
            // it. With "a*c" and "abcc" the star first takes nothing, then "b", then "bc", after
            // which the last "c" fits and both texts end together.
            p = star + 1;
            l = ++mark;
        } else {
            return false;
        }
    }
    // Stars left over match the empty rest, so "main*" accepts "main".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The key stays empty, which is how resolve() recognises the application's own manifest and where
// it looks up references without a colon.
PermissionManifest application_manifest() {
    PermissionManifest m;
    m.permissions.reserve(records::kCommandCount * 2);
    for (const auto& c : records::commands()) {
        m.permissions.push_back({records::allow_permission_id(c.name), {std::string(c.name)}, {}});
        m.permissions.push_back({records::deny_permission_id(c.name), {}, {std::string(c.name)}});
    }
    return m;
}

std::vector<PermissionManifest> shell_manifests() {
    const auto manifest = [](std::string key, std::initializer_list<std::string_view> commands) {
        PermissionManifest m;
        m.key = key;
        for (const auto full : commands) {
            // The identifier uses only the part after the bar, "emit_to" for
            // "shell:event|emit_to", while the permission keeps the full name that permits() looks
            // up. Without a bar, npos + 1 wraps to 0 and the whole name is used.
            const auto name = full.substr(full.find('|') + 1);
            m.permissions.push_back({records::allow_permission_id(name), {std::string(full)}, {}});
            m.permissions.push_back({records::deny_permission_id(name), {}, {std::string(full)}});
        }
        return m;
    };
    // Defining a permission here grants nothing by itself; a capability must also refer to it, as
    // page_capability() does for four of these.
    return {
        manifest("shell:event", {kShellListen, kShellUnlisten, kShellEmit, "shell:event|emit_to"}),
        manifest("shell:window",
                 {kShellStartDragging, kShellToggleMaximize, kShellMinimize,
                  "shell:window|maximize", "shell:window|close", "shell:window|set_title"}),
    };
}

Capability page_capability() {
    Capability c;
    c.identifier = "main";
    c.windows = {"main"};
    c.context = CallOrigin::local;
    for (const auto& cmd : records::commands()) {
        // Commands with a validation() value get no reference, so they stay defined in the
        // manifest but are refused to the page.
        if (!cmd.validation()) c.permissions.push_back(records::allow_permission_id(cmd.name));
    }
    c.permissions.insert(
        c.permissions.end(),
        {"shell:event:allow-listen", "shell:event:allow-unlisten",
         "shell:window:allow-start-dragging", "shell:window:allow-toggle-maximize"});
    return c;
}

model::Result<PermissionList> PermissionList::resolve(std::span<const PermissionManifest> manifests,
                                                      std::span<const Capability> capabilities,
                                                      std::span<const std::string> enabled) {
    PermissionList list;
    list.has_app_manifest_ = std::any_of(manifests.begin(), manifests.end(),
                                         [](const PermissionManifest& m) { return m.key.empty(); });
    // Capabilities that are not enabled have no effect, while an enabled id that matches none
    // fails the whole list.
    for (const auto& id : enabled) {
        const auto cap = std::find_if(capabilities.begin(), capabilities.end(),
                                      [&](const Capability& c) { return c.identifier == id; });
        if (cap == capabilities.end()) {
            return model::fail(model::code::capability_unknown, "Неизвестная capability: " + id);
        }
        for (const auto& reference : cap->permissions) {
            // Splitting at the last colon turns "shell:event:allow-listen" into the key
            // "shell:event" and the permission "allow-listen".
            const auto colon = reference.rfind(':');
            const std::string key = colon == std::string::npos ? "" : reference.substr(0, colon);
            const std::string perm =
                colon == std::string::npos ? reference : reference.substr(colon + 1);
            const auto manifest =
                std::find_if(manifests.begin(), manifests.end(),
                             [&](const PermissionManifest& m) { return m.key == key; });
            const Permission* found = nullptr;
            if (manifest != manifests.end()) {
                for (const auto& p : manifest->permissions) {
                    if (p.identifier == perm) found = &p;
                }
            }
            // A missing manifest ends up here too, so a misspelt key and a misspelt permission
            // give the same error.
            if (found == nullptr) {
                return model::fail(model::code::permission_unknown,
                                   "Неизвестное разрешение: " + reference);
            }
            for (const auto& command : found->allow)
                add_entry(list.allowed_, command, *cap);
            for (const auto& command : found->deny)
                add_entry(list.denied_, command, *cap);
        }
    }
    return list;
}

bool PermissionList::permits(std::string_view command, std::string_view window,
                             std::string_view webview, CallOrigin origin) const {
    const auto matches = [&](const Grants& grants) {
        const auto it = grants.find(command);
        if (it == grants.end()) return false;
        return std::any_of(it->second.begin(), it->second.end(), [&](const GrantEntry& e) {
            return entry_matches(e, window, webview, origin);
        });
    };
    // Denials come first so that no grant, however specific, can override one.
    if (matches(denied_)) return false;
    // Without its own manifest the application's commands would pass unchecked; this
    // application always brings one.
    if (!has_app_manifest_ && command.find(':') == std::string_view::npos) return true;
    return matches(allowed_);
}

model::Result<PermissionList> command_permission_list() {
    std::vector<PermissionManifest> manifests = shell_manifests();
    manifests.push_back(application_manifest());
    const Capability caps[] = {page_capability()};
    // Must equal the identifier set in page_capability(), or resolve() fails with an unknown
    // capability.
    const std::string enabled[] = {"main"};
    return PermissionList::resolve(manifests, caps, enabled);
}

std::string permission_refusal(std::string_view command) {
    return "command " + std::string(command) + " is not permitted to this window";
}

std::string no_such_command_refusal(std::string_view command) {
    return "command " + std::string(command) + " not found";
}

}  // namespace wordmere::shell
