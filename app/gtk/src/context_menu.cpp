#include "context_menu.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <vector>

namespace wordmere::gtk {

namespace {

constexpr std::array kEditing = {
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
};

bool fits(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item)) return true;
    const auto action = webkit_context_menu_item_get_stock_action(item);
    return std::find(kEditing.begin(), kEditing.end(), action) != kEditing.end();
}

}  // namespace

bool keep_editing_items(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> gone;
    bool separated = true;  // at the top, or right after a separator
    for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(i->data);
        const bool separator = webkit_context_menu_item_is_separator(item);
        if (!fits(item) || (separator && separated)) {
            gone.push_back(item);
            continue;
        }
        separated = separator;
    }
    for (auto* item : gone)
        webkit_context_menu_remove(menu, item);
    // A separator may be left at the end.
    while (webkit_context_menu_get_n_items(menu) > 0) {
        const guint last = webkit_context_menu_get_n_items(menu) - 1;
        auto* item = webkit_context_menu_get_item_at_position(menu, last);
        if (!webkit_context_menu_item_is_separator(item)) break;
        webkit_context_menu_remove(menu, item);
    }
    return webkit_context_menu_get_n_items(menu) > 0;
}

std::string describe_items(WebKitContextMenu* menu) {
    std::string out;
    GEnumClass* actions =
        static_cast<GEnumClass*>(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
    for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(i->data);
        if (!out.empty()) out += ", ";
        if (webkit_context_menu_item_is_separator(item)) {
            out += "-";
            continue;
        }
        const GEnumValue* value =
            g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
        out += value != nullptr ? value->value_nick : "?";
    }
    g_type_class_unref(actions);
    return out;
}

}  // namespace wordmere::gtk
