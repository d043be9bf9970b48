#include "wordmere/commands/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <cstdint>

#include "dialog_language.hpp"
#include "open_dialogs.hpp"

namespace wordmere::commands {

namespace fs = std::filesystem;

struct GtkDialogHost::State {
    detail::OpenDialogs dialogs;
    // Touched on the main thread only (set before its loop runs).
    PageLanguage language;
    // While a dialog is shown, the main thread's messages are in its language: the toolkit takes
    // some of its texts (the file list's sizes, types and dates) only as it fills the dialog.
    int shown = 0;
    std::unique_ptr<detail::MessagesLocale> messages;
};

namespace {

// One dialog on its way to the main thread and back.
struct Request {
    std::shared_ptr<GtkDialogHost::State> state;
    std::uint64_t id = 0;
    std::string title;
    std::vector<sources::DialogFilter> filters;
    std::optional<fs::path> start;
    sources::DialogKind kind = sources::DialogKind::file;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    sources::DialogAnswer answer;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<fs::path> picked;
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* n = names; n != nullptr; n = n->next)
            picked.emplace_back(static_cast<const char*>(n->data));
        g_slist_free_full(names, g_free);
        answer = std::move(picked);
    }
    g_object_unref(dialog);
    if (--request->state->shown == 0) request->state->messages.reset();
    if (auto done = request->state->dialogs.take(request->id)) (*done)(std::move(answer));
}

void open_in(std::unique_ptr<Request> request, const std::string& language) {
    if (request->state->dialogs.closed()) return;  // answered by close()
    if (request->state->shown++ == 0)
        request->state->messages = std::make_unique<detail::MessagesLocale>(language);
    const bool folder = request->kind == sources::DialogKind::folder;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        detail::dialog_text(request->title, language).c_str(), nullptr,
        folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    GtkFileChooser* as_chooser = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(as_chooser, request->kind == sources::DialogKind::files);
    gtk_file_chooser_set_local_only(as_chooser, TRUE);
    for (const auto& f : request->filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, detail::dialog_text(f.label, language).c_str());
        for (const auto& extension : f.extensions)
            gtk_file_filter_add_pattern(filter, case_blind_pattern(extension).c_str());
        gtk_file_chooser_add_filter(as_chooser, filter);
    }
    if (request->start) gtk_file_chooser_set_current_folder(as_chooser, request->start->c_str());
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), request.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

gboolean open_on_main(gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    if (request->state->dialogs.closed()) return G_SOURCE_REMOVE;  // answered by close()
    if (!request->state->language) {
        open_in(std::move(request), "");
        return G_SOURCE_REMOVE;
    }
    auto* held = request.release();
    held->state->language(
        [held](std::string language) { open_in(std::unique_ptr<Request>(held), language); });
    return G_SOURCE_REMOVE;
}

}  // namespace

std::string case_blind_pattern(std::string_view extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
        if (lower || upper) {
            pattern += '[';
            pattern += static_cast<char>(lower ? c : c - 'A' + 'a');
            pattern += static_cast<char>(lower ? c - 'a' + 'A' : c);
            pattern += ']';
        } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
            pattern += '[';
            pattern += c;
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

GtkDialogHost::GtkDialogHost() : state_(std::make_shared<State>()) {}

GtkDialogHost::~GtkDialogHost() {
    close();
}

void GtkDialogHost::show(const sources::NativeDialog& dialog, sources::DialogKind kind,
                         sources::DialogCallback done) {
    const auto id = state_->dialogs.admit(std::move(done));
    if (!id) return;
    auto request = std::make_unique<Request>();
    request->id = *id;
    request->state = state_;
    request->title = dialog.title_text();
    request->filters = dialog.filters();
    request->start = dialog.starting_folder();
    request->kind = kind;
    // Runs on the thread that owns the default main context: the GTK main loop's.
    g_main_context_invoke(nullptr, open_on_main, request.release());
}

void GtkDialogHost::follow_page_language(PageLanguage language) {
    state_->language = std::move(language);
}

void GtkDialogHost::close() {
    state_->dialogs.close();
}

}  // namespace wordmere::commands
