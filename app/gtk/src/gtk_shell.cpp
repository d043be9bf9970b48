#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "context_menu.hpp"
#include "engine_processes.hpp"
#include "web_rendering.hpp"
#include "wordmere/base/hex.hpp"
#include "wordmere/base/random.hpp"
#include "wordmere/base/utf8.hpp"
#include "wordmere/gtk/gtk_shell.hpp"
#include "wordmere/json/reader.hpp"
#include "wordmere/json/writer.hpp"
#include "wordmere/shell/bridge.hpp"
#include "wordmere/shell/drag_drop.hpp"
#include "wordmere/shell/serve.hpp"

namespace wordmere::gtk {

extern const char kDocumentStartScript[];
extern const char kWindowIconSvg[];

namespace {

using shell::Reply;

constexpr const char* kChannel = "wordmere";
// What a call to the main thread gets once the main loop has stopped.
constexpr std::string_view kShuttingDown = "Приложение завершает работу";
// How long the shell waits at its end for the engine's helpers, which take a moment.
constexpr std::chrono::seconds kEngineEndLimit{30};
// Runs in the page with the token, the event and its payload text as arguments; nothing of them
// is ever written into script text.
constexpr const char* kDispatchBody =
    "const shell = window.__wordmereShell;"
    "return shell ? shell.dispatch(token, event, payload) : false;";

std::atomic<std::thread::id> main_thread_id;

// Runs `fn` on the main thread: at once when called there, else queued on its loop. Queuing is
// explicit: the context's own "invoke" would run `fn` on the calling thread whenever the loop
// happens not to hold the context.
void on_main(std::function<void()> fn) {
    if (std::this_thread::get_id() == main_thread_id.load()) {
        fn();
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string random_token() {
    std::array<std::byte, 16> bytes;
    if (!base::random_bytes(bytes)) return {};
    return base::to_hex(bytes);
}

bool is_own_uri(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    const std::string origin = std::string(shell::kPageOrigin) + "/";
    return u.starts_with(origin);
}

// The page answers a call with one JSON text, so member order survives the crossing.
class WebViewReplySink final : public shell::ReplySink {
  public:
    WebViewReplySink(std::string command, WebKitScriptMessageReply* reply, JSCContext* context,
                     std::shared_ptr<std::atomic<bool>> alive)
        : alive_(std::move(alive)),
          command_(std::move(command)),
          reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          received_(std::chrono::steady_clock::now()) {}
    ~WebViewReplySink() override {
        if (reply_ != nullptr)
            send(shell::refusal_envelope("the command ended without an answer"), "dropped");
    }

    void value(std::string json) override {
        bool repaired = false;
        std::string envelope = shell::value_envelope(json, &repaired);
        if (repaired) warn_repaired();
        send(std::move(envelope),
             shell::is_empty_poll_answer(command_, json) ? nullptr : "answered");
    }
    void error(std::string json) override {
        bool repaired = false;
        std::string envelope = shell::error_envelope(json, &repaired);
        if (repaired) warn_repaired();
        // The log names the error's code and never its message, which may hold a path.
        auto parsed = json::parse_value(json);
        const bool coded = parsed && parsed->is_object() && parsed->contains("code") &&
                           (*parsed)["code"].is_string();
        const std::string outcome =
            coded ? "failed (" + (*parsed)["code"].get<std::string>() + ")" : "failed";
        send(std::move(envelope), outcome.c_str());
    }
    void refusal(std::string text) override { send(shell::refusal_envelope(text), "refused"); }

  private:
    void warn_repaired() const {
        g_warning("command %s: bytes of its answer that are not UTF-8 were replaced",
                  command_.c_str());
    }
    // `outcome` null: a poll that found nothing, left out of the log. The log gives how long the
    // call took from its message to its answer, and how long the answer then waited for the
    // main loop to hand it back.
    void send(std::string envelope, const char* outcome) {
        auto* reply = std::exchange(reply_, nullptr);
        auto* context = std::exchange(context_, nullptr);
        if (reply == nullptr) return;
        const auto answered = std::chrono::steady_clock::now();
        std::string logged;
        if (outcome != nullptr) logged = command_ + " " + outcome;
        on_main([reply, context, alive = alive_, envelope = std::move(envelope),
                 logged = std::move(logged), received = received_, answered] {
            // Once the shell is going away the pages are too: nothing is answered then.
            if (!alive->load()) {
                webkit_script_message_reply_unref(reply);
                g_object_unref(context);
                return;
            }
            JSCValue* value = jsc_value_new_string(context, envelope.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
            if (!logged.empty()) {
                using Ms = std::chrono::duration<double, std::milli>;
                const auto now = std::chrono::steady_clock::now();
                g_debug("command %s in %.1f ms (%.1f ms of it waiting for the main loop)",
                        logged.c_str(), Ms(now - received).count(), Ms(now - answered).count());
            }
        });
    }

    std::shared_ptr<std::atomic<bool>> alive_;
    std::string command_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::chrono::steady_clock::time_point received_;
};

// The callers waiting for a call they posted to the main thread. A call still queued when the
// loop ends would never run; closing answers each such caller with its "gone" value instead, and
// every later post is answered so at once. A call that comes round after the closing is skipped.
class MainWaits {
  public:
    // Registers a waiter; false once closed.
    bool add(std::uint64_t& id, std::function<void()> gone) {
        std::lock_guard guard(lock_);
        if (closed_) return false;
        id = next_++;
        waiting_.emplace(id, std::move(gone));
        return true;
    }
    // True when the waiter was still there: the call may run.
    bool take(std::uint64_t id) {
        std::lock_guard guard(lock_);
        return waiting_.erase(id) == 1;
    }
    void close() {
        std::map<std::uint64_t, std::function<void()>> left;
        {
            std::lock_guard guard(lock_);
            closed_ = true;
            left.swap(waiting_);
        }
        for (auto& [id, gone] : left)
            gone();
    }

  private:
    std::mutex lock_;
    bool closed_ = false;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::function<void()>> waiting_;
};

}  // namespace

struct View {
    GtkShell::Impl* shell = nullptr;
    bool main = false;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // The capability of the current load, and whether its document-start script has fetched it.
    std::string token;
    bool hello_taken = false;
    shell::EventSubscriptions subscriptions;
    // The script context the page's messages arrive in. WebKit wraps it anew for every message
    // unless the wrapper is still held, and an idle page sends about twenty a second.
    JSCContext* message_context = nullptr;
    shell::DragDropTranslator drag;
    guint leave_source = 0;
    // The last button press on the page, for moving the window from the drag strip.
    guint press_button = 0;
    gint press_x = 0;
    gint press_y = 0;
    guint32 press_time = 0;
};

struct GtkShell::Impl {
    GtkShell* self = nullptr;
    shell::AppConfig config;
    shell::Dispatcher* dispatcher = nullptr;
    shell::StateRegistry states;
    GtkShellOptions options;
    WebKitWebContext* context = nullptr;
    GdkPixbuf* icon = nullptr;
    WebRendering rendering = WebRendering::gpu;
    std::vector<std::unique_ptr<View>> views;
    std::thread::id main_thread;
    std::atomic<bool> loop_running{false};
    // Shared with the queued calls, which may come round after the shell has gone.
    std::shared_ptr<MainWaits> waits = std::make_shared<MainWaits>();
    std::atomic<bool> restart{false};
    bool quitting = false;
    int exit_code = 0;
    std::vector<Reply> held;
    RunHandlers handlers;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

    // Runs `fn` on the main thread and waits for its result; `if_gone` when the main loop ends
    // before the call has run (or has ended already), so a waiter never waits for ever.
    template <class T>
    T on_main_wait(std::function<T()> fn, T if_gone) {
        if (on_main_thread()) return fn();
        auto promise = std::make_shared<std::promise<T>>();
        auto result = promise->get_future();
        std::uint64_t id = 0;
        if (!waits->add(id, [promise, if_gone] { promise->set_value(if_gone); })) return if_gone;
        on_main([waits = waits, id, promise, fn = std::move(fn)] {
            if (waits->take(id)) promise->set_value(fn());
        });
        return result.get();
    }

    void quit() {
        if (quitting) return;
        quitting = true;
        for (auto& v : views) {
            if (v->window != nullptr) gtk_widget_destroy(v->window);
        }
        if (loop_running.load()) gtk_main_quit();
    }

    model::Result<void> open_window(const shell::WindowConfig& w, bool main,
                                    const std::string& uri);
    void dispatch_event(View& v, const std::string& event, const std::string& payload);
};

namespace {

// --- the page's scheme ---------------------------------------------------------------------

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<GtkShell::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Only the page's own origin has files.
    if (!is_own_uri(uri) && std::string_view(uri ? uri : "") != shell::kPageOrigin) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto served = shell::serve_page_file(*impl->config.page_files, impl->config.serve,
                                         path != nullptr ? path : "");
    if (!served) {
        g_warning("page file %s: %s", path, served.error().to_text().c_str());
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GBytes* bytes = g_bytes_new(served->body.data(), served->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->body.size()));
    // The web view takes the bare media type; the page's text files are all UTF-8.
    const std::string type = served->media_type.substr(0, served->media_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : shell::page_file_headers(*served)) {
        soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
    }
    if (served->policy)
        g_debug("served %s policy: %s", served->key.c_str(), served->policy->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// --- the bridge ----------------------------------------------------------------------------

// A call's name in the log: a panel's call also names the method it carries.
std::string logged_command(const shell::PageMessage& message) {
    if (message.command != "module_call") return message.command;
    const auto& args = message.args;
    if (!args.is_object() || !args.contains("request")) return message.command;
    const auto& request = args["request"];
    if (!request.is_object() || !request.contains("data")) return message.command;
    const auto& data = request["data"];
    if (!data.is_object() || !data.contains("method") || !data["method"].is_string()) {
        return message.command;
    }
    return message.command + " " + data["method"].get<std::string>();
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (JSCContext* context = jsc_value_get_context(value); context != v->message_context) {
        if (v->message_context != nullptr) g_object_unref(v->message_context);
        v->message_context = JSC_CONTEXT(g_object_ref(context));
    }
    // The page posts each message as one JSON text: a string crosses from the web process and
    // is read here without building its object in a script context first.
    shell::PageMessage message;
    if (jsc_value_is_string(value)) {
        if (char* text = jsc_value_to_string(value)) {
            message = shell::read_page_message(text);
            g_free(text);
        }
    }
    using Kind = shell::PageMessage::Kind;
    Reply answer(std::make_shared<WebViewReplySink>(
        message.kind == Kind::hello ? "hello" : logged_command(message), reply,
        jsc_value_get_context(value), v->shell->alive));
    if (v->view == nullptr || !is_own_uri(webkit_web_view_get_uri(v->view)) ||
        message.kind == Kind::malformed) {
        answer.refuse(shell::permission_refusal(message.command));
        return TRUE;
    }
    if (message.kind == Kind::hello) {
        // The document-start script asks first, before any other script of the load can run.
        if (v->hello_taken || v->token.empty()) {
            answer.refuse(shell::permission_refusal("hello"));
        } else {
            v->hello_taken = true;
            answer.resolve("\"" + v->token + "\"");
        }
        return TRUE;
    }
    if (v->token.empty() || message.token != v->token) {
        answer.refuse(shell::permission_refusal(message.command));
        return TRUE;
    }
    shell::Call call;
    call.command = std::move(message.command);
    call.args = std::move(message.args);
    call.app = v->shell->self;
    call.reply = std::move(answer);
    const auto shell_commands = [v](std::string_view name, const nlohmann::json& args,
                                    Reply& r) -> bool {
        if (shell::handle_event_command(v->subscriptions, name, args, r)) return true;
        if (name == shell::kShellStartDragging) {
            if (v->window != nullptr && v->press_time != 0) {
                gtk_window_begin_move_drag(GTK_WINDOW(v->window),
                                           static_cast<gint>(v->press_button), v->press_x,
                                           v->press_y, v->press_time);
            }
            r.resolve("null");
            return true;
        }
        if (name == shell::kShellToggleMaximize) {
            if (v->window != nullptr) {
                if (gtk_window_is_maximized(GTK_WINDOW(v->window))) {
                    gtk_window_unmaximize(GTK_WINDOW(v->window));
                } else {
                    gtk_window_maximize(GTK_WINDOW(v->window));
                }
            }
            r.resolve("null");
            return true;
        }
        return false;
    };
    const shell::Caller caller{v->main ? "main" : "extra", v->main ? "main" : "extra",
                               shell::CallOrigin::local};
    shell::route_page_call(v->shell->config.permissions, *v->shell->dispatcher, shell_commands,
                           caller, std::move(call));
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // A new document: a new capability, and its subscriptions start empty.
    v->token = random_token();
    v->hello_taken = false;
    v->subscriptions.clear();
}

bool navigation_allowed(const char* uri) {
    if (uri == nullptr) return false;
    const std::string_view u(uri);
    return is_own_uri(uri) || u == shell::kPageOrigin || u == "about:blank" || u == "about:srcdoc";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (navigation_allowed(uri)) {
                webkit_policy_decision_use(decision);
            } else {
                g_debug("navigation refused: %s", uri ? uri : "");
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (event->type == GDK_BUTTON_PRESS) {
        v->press_button = event->button;
        v->press_x = static_cast<gint>(event->x_root);
        v->press_y = static_cast<gint>(event->y_root);
        v->press_time = event->time;
    }
    return FALSE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    const bool shown = keep_editing_items(menu);
    if (shown) {
        g_debug("context menu shown: %s", describe_items(menu).c_str());
    } else {
        g_debug("context menu refused");
    }
    return shown ? FALSE : TRUE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* v = static_cast<View*>(data);
    v->shell->dispatch_event(*v, std::string(shell::kFocusEvent),
                             shell::focus_payload(event->in != 0));
    return FALSE;
}

// --- file drops ----------------------------------------------------------------------------

GdkAtom uri_list_atom() {
    return gdk_atom_intern_static_string("text/uri-list");
}

// Only files dragged in from outside become page events; drags inside the page stay the page's.
bool is_outside_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context) != nullptr) return false;
    for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
    }
    return false;
}

void emit_drag(View& v, const std::optional<std::string>& payload) {
    if (payload) v.shell->dispatch_event(v, std::string(shell::kDragDropEvent), *payload);
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
    auto* v = static_cast<View*>(data);
    if (!is_outside_file_drag(context)) return FALSE;
    if (v->leave_source != 0) {
        g_source_remove(v->leave_source);
        v->leave_source = 0;
    }
    v->drag.set_scale(gtk_widget_get_scale_factor(widget));
    const auto motion = v->drag.motion(x, y);
    if (motion.request_paths) gtk_drag_get_data(widget, context, uri_list_atom(), time);
    emit_drag(*v, motion.payload);
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (!is_outside_file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    // The toolkit leaves before every drop; only a leave not followed by a drop is one.
    if (v->leave_source == 0) {
        v->leave_source = g_idle_add(
            [](gpointer p) -> gboolean {
                auto* view = static_cast<View*>(p);
                view->leave_source = 0;
                emit_drag(*view, view->drag.leave());
                return G_SOURCE_REMOVE;
            },
            v);
    }
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
    auto* v = static_cast<View*>(data);
    if (!is_outside_file_drag(context)) return FALSE;
    v->drag.set_scale(gtk_widget_get_scale_factor(widget));
    v->drag.drop(x, y);
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                  GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (!is_outside_file_drag(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::string text;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
        for (gchar** u = uris; *u != nullptr; ++u) {
            text += *u;
            text += "\r\n";
        }
        g_strfreev(uris);
    }
    const bool dropping = v->drag.dropping();
    emit_drag(*v, v->drag.paths_received(shell::paths_from_uri_list(text)));
    if (dropping) gtk_drag_finish(context, TRUE, FALSE, time);
}

// --- windows -------------------------------------------------------------------------------

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (v->leave_source != 0) g_source_remove(v->leave_source);
    v->leave_source = 0;
    if (v->content != nullptr) {
        g_signal_handlers_disconnect_by_data(v->content, v);
        webkit_user_content_manager_unregister_script_message_handler(v->content, kChannel);
        g_object_unref(v->content);
        v->content = nullptr;
    }
    if (v->message_context != nullptr) g_object_unref(v->message_context);
    v->message_context = nullptr;
    v->window = nullptr;
    v->view = nullptr;
    v->token.clear();
    if (v->main) v->shell->quit();
}

GdkPixbuf* load_icon() {
    gint width = 0, height = 0;
    if (!gtk_icon_size_lookup(GTK_ICON_SIZE_DND, &width, &height) || width < 1) width = 32;
    if (height < 1) height = 32;
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", &error);
    GdkPixbuf* icon = nullptr;
    if (loader != nullptr) {
        gdk_pixbuf_loader_set_size(loader, width, height);
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(kWindowIconSvg),
                                    std::char_traits<char>::length(kWindowIconSvg), &error) &&
            gdk_pixbuf_loader_close(loader, &error)) {
            icon = gdk_pixbuf_loader_get_pixbuf(loader);
            if (icon != nullptr) g_object_ref(icon);
        }
        g_object_unref(loader);
    }
    if (icon == nullptr) {
        g_warning("window icon not loaded: %s", error != nullptr ? error->message : "no image");
    }
    if (error != nullptr) g_error_free(error);
    return icon;
}

}  // namespace

model::Result<void> GtkShell::Impl::open_window(const shell::WindowConfig& w, bool main_window,
                                                const std::string& uri) {
    auto v = std::make_unique<View>();
    v->shell = this;
    v->main = main_window;
    // Imports take files as dropped only when this record has them.
    v->drag.set_drop_record(options.drop_record);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
    gtk_window_set_deletable(GTK_WINDOW(window), w.closable);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), w.skip_taskbar);
    gtk_window_set_keep_above(GTK_WINDOW(window), w.always_on_top);
    gtk_window_set_accept_focus(GTK_WINDOW(window), TRUE);
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    if (icon != nullptr) gtk_window_set_icon(GTK_WINDOW(window), icon);

    v->content = webkit_user_content_manager_new();
    const char* allow[] = {"wordmere://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(kDocumentStartScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(v->content, script);
    webkit_user_script_unref(script);
    g_signal_connect(v->content, "script-message-with-reply-received::wordmere",
                     G_CALLBACK(on_script_message), v.get());
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            v->content, kChannel, nullptr)) {
        gtk_widget_destroy(window);
        g_object_unref(v->content);
        return model::fail(model::code::window_failed, "Не удалось открыть канал страницы");
    }

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, w.dev_tools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    apply_web_rendering(settings, rendering);
    const char* debug = g_getenv("G_MESSAGES_DEBUG");
    if (debug != nullptr && (std::strstr(debug, "wordmere") || std::strstr(debug, "all"))) {
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    }
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", v->content, "settings",
                                              settings, nullptr));
    g_object_unref(settings);
    v->window = window;
    v->view = view;

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), v.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), v.get());
    g_signal_connect(view, "create", G_CALLBACK(on_create), v.get());
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), v.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    if (w.file_drop) {
        g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), v.get());
        g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), v.get());
        g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), v.get());
        g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), v.get());
    }
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), v.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), v.get());
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), v.get());

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    if (w.visible) {
        gtk_widget_show_all(window);
        if (w.focus) gtk_window_present(GTK_WINDOW(window));
    }
    webkit_web_view_load_uri(view, uri.c_str());
    views.push_back(std::move(v));
    return {};
}

void GtkShell::Impl::dispatch_event(View& v, const std::string& event, const std::string& payload) {
    if (v.view == nullptr || v.token.empty() || !v.subscriptions.wants(event)) return;
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "token", g_variant_new_string(v.token.c_str()));
    g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(v.view, kDispatchBody, -1,
                                                   g_variant_builder_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->self = this;
}

GtkShell::~GtkShell() {
    // Named while they surely run; they end once the engine lets them go.
    auto helpers = engine_helper_processes();
    impl_->waits->close();
    impl_->alive->store(false);
    impl_->held.clear();
    for (auto& v : impl_->views) {
        if (v->window != nullptr) gtk_widget_destroy(v->window);
    }
    if (impl_->context != nullptr) g_object_unref(impl_->context);
    impl_->context = nullptr;
    if (impl_->icon != nullptr) g_object_unref(impl_->icon);
    impl_->icon = nullptr;
    // The page's local storage is on disk once the network process has ended: only then may a
    // new engine (a restart, the next start) open it. The limit is for an engine that hangs.
    if (!run_until_ended(std::move(helpers), kEngineEndLimit))
        g_warning("the web engine's helper processes did not end; its storage may be incomplete");
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::build(shell::AppConfig config,
                                                                      shell::Dispatcher& dispatcher,
                                                                      GtkShellOptions options) {
    if (config.page_files == nullptr) return std::unexpected("the configuration has no page files");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    auto impl = std::make_unique<Impl>();
    impl->main_thread = std::this_thread::get_id();
    main_thread_id.store(impl->main_thread);
    impl->dispatcher = &dispatcher;
    if (options.webview_data_dir.empty() || options.webview_cache_dir.empty()) {
        auto data = shell::resolve_app_data_dir(config.identifier);
        auto cache = shell::resolve_cache_dir(config.identifier);
        if (!data || !cache) return std::unexpected("the user's data folders are unknown");
        if (options.webview_data_dir.empty()) options.webview_data_dir = *data / "webview";
        if (options.webview_cache_dir.empty()) options.webview_cache_dir = *cache / "webview";
    }
    impl->options = options;
    impl->config = std::move(config);

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", impl->options.webview_data_dir.c_str(), "base-cache-directory",
        impl->options.webview_cache_dir.c_str(), nullptr);
    impl->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(impl->context, std::string(shell::kPageScheme).c_str(),
                                           on_page_request, impl.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(impl->context),
        std::string(shell::kPageScheme).c_str());
    impl->icon = load_icon();
    impl->rendering = current_web_rendering();
    g_debug("the web view draws on the %s", impl->rendering == WebRendering::cpu ? "CPU" : "GPU");
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

int GtkShell::run(RunHandlers handlers) {
    impl_->handlers = std::move(handlers);
    // Ready: the loop has started; the set-up hook runs once.
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            if (impl->handlers.setup) {
                auto done = impl->handlers.setup(*impl->self);
                if (!done) {
                    std::fprintf(stderr, "Failed to setup app: %s\n",
                                 done.error().to_text().c_str());
                    impl->exit_code = 101;
                    impl->quit();
                }
            }
            return G_SOURCE_REMOVE;
        },
        impl_.get());
    // A polite stop from the system is an exit request like closing the window.
    const auto stop = [](gpointer data) -> gboolean {
        static_cast<Impl*>(data)->quit();
        return G_SOURCE_CONTINUE;
    };
    const guint term = g_unix_signal_add(SIGTERM, stop, impl_.get());
    const guint intr = g_unix_signal_add(SIGINT, stop, impl_.get());
    // The executable holds them back until here; one that came early is taken now.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
    // Calls still queued never run now: their callers get the "gone" answer.
    impl_->waits->close();
    g_source_remove(term);
    g_source_remove(intr);
    if (impl_->handlers.on_exit) impl_->handlers.on_exit(*this);
    return impl_->exit_code;
}

bool GtkShell::restart_requested() const {
    return impl_->restart.load();
}

const shell::AppConfig& GtkShell::config() const {
    return impl_->config;
}
shell::StateRegistry& GtkShell::states() {
    return impl_->states;
}

model::Result<std::filesystem::path> GtkShell::app_data_dir() const {
    return shell::resolve_app_data_dir(impl_->config.identifier);
}

model::Result<std::filesystem::path> GtkShell::resource_dir() const {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(model::AppError::from_io_error(ec));
    return exe.parent_path();
}

model::Result<void> GtkShell::create_window(const shell::WindowConfig& window) {
    const std::string uri = std::string(shell::kPageOrigin) + "/" +
                            (window.url == "index.html" ? std::string() : window.url);
    return impl_->on_main_wait<model::Result<void>>(
        [this, window, uri] { return impl_->open_window(window, true, uri); },
        model::fail(model::code::window_failed, kShuttingDown));
}

void GtkShell::emit(std::string event, std::string payload_json) {
    if (!base::is_valid_utf8(event) || !base::is_valid_utf8(payload_json) ||
        payload_json.find('\0') != std::string::npos) {
        g_warning("event %s dropped: its payload is not text", base::to_lossy_utf8(event).c_str());
        return;
    }
    Impl* impl = impl_.get();
    on_main([impl, event = std::move(event), payload = std::move(payload_json)] {
        for (auto& v : impl->views)
            impl->dispatch_event(*v, event, payload);
    });
}

void GtkShell::request_exit(int code) {
    Impl* impl = impl_.get();
    on_main([impl, code] {
        impl->exit_code = code;
        impl->quit();
    });
}

void GtkShell::request_restart(Reply held) {
    Impl* impl = impl_.get();
    auto box = std::make_shared<Reply>(std::move(held));
    on_main([impl, box] {
        impl->held.push_back(std::move(*box));
        impl->restart = true;
        impl->quit();
    });
}

void GtkShell::message_box(std::string caption, std::string text) {
    impl_->on_main_wait<bool>(
        [caption = base::to_lossy_utf8(caption), text = base::to_lossy_utf8(text)] {
            GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                                    GTK_BUTTONS_OK, "%s", text.c_str());
            gtk_window_set_title(GTK_WINDOW(box), caption.c_str());
            gtk_dialog_run(GTK_DIALOG(box));
            gtk_widget_destroy(box);
            return true;
        },
        false);
}

model::Result<void> GtkShell::open_uri(std::string uri) {
    return impl_->on_main_wait<model::Result<void>>(
        [uri]() -> model::Result<void> {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
                g_warning("cannot open %s: %s", uri.c_str(), error ? error->message : "");
                if (error != nullptr) g_error_free(error);
                return model::fail(model::code::external_open_failed,
                                   "Не удалось открыть ссылку в браузере");
            }
            return {};
        },
        model::fail(model::code::external_open_failed, kShuttingDown));
}

std::optional<std::vector<std::filesystem::path>> GtkShell::clipboard_files() {
    using Files = std::optional<std::vector<std::filesystem::path>>;
    return impl_->on_main_wait<Files>(
        []() -> Files {
            GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            gchar** uris = gtk_clipboard_wait_for_uris(clipboard);
            if (uris == nullptr) return std::nullopt;
            std::string text;
            for (gchar** u = uris; *u != nullptr; ++u) {
                text += *u;
                text += "\r\n";
            }
            g_strfreev(uris);
            // The same rule as for a drop: local files only.
            std::vector<std::filesystem::path> files;
            for (auto& path : shell::paths_from_uri_list(text))
                files.emplace_back(std::move(path));
            if (files.empty()) return std::nullopt;
            return files;
        },
        std::nullopt);
}

std::optional<std::string> GtkShell::clipboard_text() {
    using Text = std::optional<std::string>;
    return impl_->on_main_wait<Text>(
        []() -> Text {
            gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
            if (text == nullptr) return std::nullopt;
            std::string out(text);
            g_free(text);
            return out;
        },
        std::nullopt);
}

GtkWindow* GtkShell::main_window() const {
    for (const auto& v : impl_->views) {
        if (v->main && v->window != nullptr) return GTK_WINDOW(v->window);
    }
    return nullptr;
}

WebKitWebView* GtkShell::main_view() const {
    for (const auto& v : impl_->views) {
        if (v->main && v->view != nullptr) return v->view;
    }
    return nullptr;
}

void GtkShell::page_language(std::function<void(std::string)> done) {
    WebKitWebView* view = main_view();
    if (view == nullptr) {
        done("");
        return;
    }
    // The root element's lang attribute is where the page keeps its language.
    constexpr std::string_view kScript = "document.documentElement.lang";
    webkit_web_view_evaluate_javascript(
        view, kScript.data(), static_cast<gssize>(kScript.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> answer(
                static_cast<std::function<void(std::string)>*>(data));
            std::string language;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr)) {
                if (jsc_value_is_string(value)) {
                    if (char* text = jsc_value_to_string(value)) {
                        language = text;
                        g_free(text);
                    }
                }
                g_object_unref(value);
            }
            if (language != "ru" && language != "en") language.clear();
            (*answer)(std::move(language));
        },
        new std::function<void(std::string)>(std::move(done)));
}

WebKitWebView* GtkShell::open_extra_view(const std::string& uri) {
    if (!impl_->open_window(impl_->config.windows.at(0), false, uri)) return nullptr;
    return impl_->views.back()->view;
}

}  // namespace wordmere::gtk
