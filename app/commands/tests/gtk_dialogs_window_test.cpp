// The native file dialog as the toolkit draws it, on a display of its own, on a system whose
// messages are Russian (its environment asks for the toolkit's Russian texts): under the English
// page its title, its type list, the toolkit's own buttons and what it shows of the files read in
// English; under the Russian page, and when the page cannot tell, in Russian.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wordmere/commands/gtk_dialogs.hpp"

namespace wordmere::commands {
namespace {

bool pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (!done()) g_usleep(5000);
    }
    return done();
}

GtkWidget* shown_chooser() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        auto* widget = static_cast<GtkWidget*>(w->data);
        if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) found = widget;
    }
    g_list_free(windows);
    return found;
}

GtkTreeView* file_list(GtkWidget* widget) {
    if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
    GtkTreeView* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
            found = file_list(static_cast<GtkWidget*>(c->data));
        g_list_free(children);
    }
    return found;
}

// What the file list shows of its first row, column by column, and the columns' titles: texts
// the toolkit makes only as it fills the list.
std::vector<std::string> first_row_texts(GtkTreeView* list) {
    std::vector<std::string> out;
    GtkTreeModel* model = gtk_tree_view_get_model(list);
    GtkTreeIter row;
    if (model == nullptr || !gtk_tree_model_get_iter_first(model, &row)) return out;
    GList* columns = gtk_tree_view_get_columns(list);
    for (GList* c = columns; c != nullptr; c = c->next) {
        auto* column = GTK_TREE_VIEW_COLUMN(c->data);
        if (const char* title = gtk_tree_view_column_get_title(column)) out.emplace_back(title);
        gtk_tree_view_column_cell_set_cell_data(column, model, &row, FALSE, FALSE);
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        for (GList* r = cells; r != nullptr; r = r->next) {
            if (!GTK_IS_CELL_RENDERER_TEXT(r->data)) continue;
            gchar* text = nullptr;
            g_object_get(r->data, "text", &text, nullptr);
            if (text != nullptr) out.emplace_back(text);
            g_free(text);
        }
        g_list_free(cells);
    }
    g_list_free(columns);
    return out;
}

bool holds(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void button_labels(GtkWidget* widget, std::vector<std::string>& out) {
    if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget)) {
        if (const char* label = gtk_button_get_label(GTK_BUTTON(widget))) out.emplace_back(label);
    }
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c != nullptr; c = c->next)
            button_labels(static_cast<GtkWidget*>(c->data), out);
        g_list_free(children);
    }
}

TEST(GtkDialogsWindow, TheDialogSpeaksThePagesLanguage) {
    struct Case {
        const char* name;
        const char* language;
        const char* title;
        const char* filter;
        const char* cancel;
        const char* modified;  // a column's title
        const char* size;      // the first file's size
    };
    const Case cases[] = {
        {"the English page", "en", "Choose a dictionary and its resource files", "DSL dictionaries",
         "_Cancel", "Modified", "5 bytes"},
        {"the Russian page", "ru", "Выберите словарь и связанные файлы ресурсов", "Словари DSL",
         "_Отмена", "Изменён", "5 байт"},
        {"a page that cannot tell", "", "Выберите словарь и связанные файлы ресурсов",
         "Словари DSL", "_Отмена", "Изменён", "5 байт"},
    };
    // The folder the dialog opens in, with one file of five bytes.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("wordmere-dialog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "words.dsl") << "words";
    for (const Case& c : cases) {
        GtkDialogHost host;
        // The page answers later, as the web view does.
        host.follow_page_language([&](std::function<void(std::string)> done) {
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer data) -> gboolean {
                    auto* answer = static_cast<std::function<void()>*>(data);
                    (*answer)();
                    return G_SOURCE_REMOVE;
                },
                new std::function<void()>(
                    [done, language = std::string(c.language)] { done(language); }),
                [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        });
        bool answered = false;
        std::optional<std::vector<std::filesystem::path>> picked;
        host.show(sources::NativeDialog()
                      .title("Выберите словарь и связанные файлы ресурсов")
                      .filter("Словари DSL", {"dsl", "dz"})
                      .start_folder(folder),
                  sources::DialogKind::files, [&](sources::DialogAnswer a) {
                      answered = true;
                      picked = std::move(a);
                  });
        ASSERT_TRUE(pump_until([] { return shown_chooser() != nullptr; })) << c.name;
        GtkWidget* dialog = shown_chooser();
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.title) << c.name;
        GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
        ASSERT_NE(filters, nullptr) << c.name;
        EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), c.filter) << c.name;
        g_slist_free(filters);
        std::vector<std::string> labels;
        button_labels(dialog, labels);
        EXPECT_TRUE(holds(labels, c.cancel)) << c.name << ": " << testing::PrintToString(labels);
        // The list is filled after the dialog is shown, and in the same language.
        GtkTreeView* list = file_list(dialog);
        ASSERT_NE(list, nullptr) << c.name;
        std::vector<std::string> row;
        EXPECT_TRUE(pump_until([&] {
            row = first_row_texts(list);
            return holds(row, "words.dsl") && holds(row, c.size);
        })) << c.name
            << ": " << testing::PrintToString(row);
        EXPECT_TRUE(holds(row, c.modified)) << c.name << ": " << testing::PrintToString(row);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        EXPECT_TRUE(pump_until([&] { return answered; })) << c.name;
        EXPECT_EQ(picked, std::nullopt) << c.name;
        EXPECT_TRUE(pump_until([] { return shown_chooser() == nullptr; })) << c.name;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace wordmere::commands

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    gtk_init(&argc, &argv);
    return RUN_ALL_TESTS();
}
