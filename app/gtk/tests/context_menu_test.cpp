// The right click's menu as the engine builds it for a page, a selection and a text field, cut
// to what fits the window.

#include "context_menu.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace wordmere::gtk {
namespace {

// A menu of the stock items, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION standing for a separator.
WebKitContextMenu* menu_of(const std::vector<WebKitContextMenuAction>& actions) {
    // The caller owns the returned menu and has to unref it. The items need no release here,
    // because a new item is a floating object whose reference the menu takes over when it is
    // appended.
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : actions) {
        webkit_context_menu_append(menu,
                                   action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                       ? webkit_context_menu_item_new_separator()
                                       : webkit_context_menu_item_new_from_stock_action(action));
    }
    return menu;
}

// Reads a menu back in the encoding that `menu_of` takes, so a filtered menu can be compared
// directly with a list from the table. The item list belongs to the menu and is not freed here.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> out;
    for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(i->data);
        // The separator check comes first because a separator has no stock action to ask for. It
        // yields the same value that `menu_of` turns into a separator, so an untouched menu reads
        // back as it was built.
        out.push_back(webkit_context_menu_item_is_separator(item)
                          ? WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                          : webkit_context_menu_item_get_stock_action(item));
    }
    return out;
}

// Each row goes through the same path: build the menu, let `keep_editing_items` cut it in place,
// then read back what is left.
TEST(ContextMenu, KeepsEditingAndDropsNavigation) {
    constexpr auto sep = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
    struct Case {
        std::string name;
        std::vector<WebKitContextMenuAction> built;
        std::vector<WebKitContextMenuAction> kept;
    };
    // In the last row, dropping GO_BACK and RELOAD leaves sep, sep, COPY, sep, sep, SELECT_ALL,
    // sep. The outer separators go and the inner pair becomes one, which gives COPY, sep,
    // SELECT_ALL. In the picture row the separator goes too, since nothing before it is kept.
    const Case cases[] = {
        {"a page",
         {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
          WEBKIT_CONTEXT_MENU_ACTION_STOP, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, sep,
          WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
         {}},
        {"a link",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
         {}},
        {"a selection", {WEBKIT_CONTEXT_MENU_ACTION_COPY}, {WEBKIT_CONTEXT_MENU_ACTION_COPY}},
        {"a picture",
         {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
          WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, sep,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
          WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD}},
        {"a text field",
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, sep,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, sep, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
          WEBKIT_CONTEXT_MENU_ACTION_UNICODE},
         {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
          WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, sep,
          WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, sep, WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
          WEBKIT_CONTEXT_MENU_ACTION_UNICODE}},
        {"separators left at the edges or in a row",
         {sep, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, sep, WEBKIT_CONTEXT_MENU_ACTION_COPY, sep,
          WEBKIT_CONTEXT_MENU_ACTION_RELOAD, sep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, sep},
         {WEBKIT_CONTEXT_MENU_ACTION_COPY, sep, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
    };
    for (const Case& c : cases) {
        WebKitContextMenu* menu = menu_of(c.built);
        // The call must come before `actions_of`, as it changes the menu itself. Its result tells
        // whether anything is left, so a row with an empty `kept` expects false.
        EXPECT_EQ(keep_editing_items(menu), !c.kept.empty()) << c.name;
        EXPECT_EQ(actions_of(menu), c.kept) << c.name;
        g_object_unref(menu);
    }
}

}  // namespace
}  // namespace wordmere::gtk
