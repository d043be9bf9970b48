#pragma once

// The web engine's own menu on a right click, cut to what fits this window. Its pages are no web
// pages: there is nothing to go back or forward to, to stop or reload, and nothing to open in
// another window or save to a file, and the engine's inspector (which a developer reaches by its
// own server) is no user's. What stays is copying and editing: Cut, Copy, Paste, Select All, the
// input methods and the spelling of a text field, a picture copied; a menu left with nothing of
// that is not shown at all.

#include <string>

typedef struct _WebKitContextMenu WebKitContextMenu;

namespace wordmere::gtk {

// Removes the items that do not fit and the separators left at an edge or twice in a row; true
// when something is left to show.
bool keep_editing_items(WebKitContextMenu* menu);

// The menu's items by their actions' names ("copy, paste"), for the log.
std::string describe_items(WebKitContextMenu* menu);

}  // namespace wordmere::gtk
