// The window shell in a real GTK window under Xvfb: the page's scheme and policy, the bridge,
// events, navigation, storage and the theme preference. Run by ctest through xvfb-run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "web_rendering.hpp"
#include "wordmere/gtk/gtk_shell.hpp"
#include "wordmere/shell/config.hpp"
#include "wordmere/shell/dispatcher.hpp"

// The test of the executable copies this environment for its child process, changing only a few
// variables.
extern char** environ;

namespace wordmere::shell {
// The page under test is built from these files. The scripts below rely on what it defines:
// `probe`, `violations` and the `probeReady` flag.
const PageFiles& gui_fixture_page_files();
}

namespace {

using namespace wordmere;
using nlohmann::json;

// Deadlines only: a loaded machine (the whole suite at once) may take many seconds to start a
// web process, and nothing here waits a fixed time for something to have happened.
bool pump_until(const std::function<bool()>& done, int timeout_ms = 60000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        // The condition is tested before the deadline, so one that already holds succeeds whatever
        // the timeout. False means only that time ran out, and callers assert on it.
        if (std::chrono::steady_clock::now() > end) return false;
        // WebKit delivers its callbacks through the default main context, so they run only while
        // it is iterated here. The iteration does not block; the short sleep is taken only when
        // nothing was dispatched, which handles bursts without delay and keeps an idle wait from
        // spinning.
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// WebKit's helper processes outlive a closed view for a moment and may still write their caches
// into the test's folder (Mesa's shader cache, say); the folder goes once they are done.
void remove_tree(const std::filesystem::path& dir) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    // The comma operator drops the count from `remove_all` and lets `ec` decide: the loop repeats
    // while removal fails. A folder that does not exist is no error and ends it at once. After 30
    // seconds it gives up quietly, without failing the test.
    while (std::filesystem::remove_all(dir, ec), ec && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Keeps the main loop turning for the whole time, since the condition can't become true. It serves
// tests which show that something does not happen, where there is no event to wait for.
void pump_for(int ms) {
    bool never = false;
    pump_until([&] { return never; }, ms);
}

// Filled by the callback in `run_script`: either `text` or `error` is set, then `done`. The
// separate flag is needed because both strings may be empty after a successful call.
struct EvalOut {
    bool done = false;
    std::string text;
    std::string error;
};

// Runs `body` as an async function in the page; it returns a JSON text.
EvalOut run_script(WebKitWebView* view, const std::string& body) {
    EvalOut out;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // The lambda captures nothing so that it can be passed as a C callback; the result
            // slot comes in through the user data pointer instead.
            auto* o = static_cast<EvalOut*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (error != nullptr) {
                o->error = error->message;
                g_error_free(error);
            } else {
                // Both the string and the value are handed over to the caller, so each is released
                // here after the text has been copied.
                char* text = jsc_value_to_string(value);
                o->text = text;
                g_free(text);
                g_object_unref(value);
            }
            // Raised last on both paths, since the wait below ends as soon as it is seen.
            o->done = true;
        },
        &out);
    // This is an EXPECT because gtest's ASSERT macros return without a value and can't be used in
    // a function that returns one.
    EXPECT_TRUE(pump_until([&] { return out.done; })) << body;
    return out;
}

// For scripts that must succeed: a script error fails the test. Parsing runs with exceptions off,
// so text that is not JSON gives a discarded value that fails the later comparison instead of
// throwing. That is why scripts with nothing to report still end with `return 'null'`.
json eval(WebKitWebView* view, const std::string& body) {
    EvalOut out = run_script(view, body);
    EXPECT_EQ(out.error, "") << body;
    return json::parse(out.text, nullptr, false);
}

// While a page loads, a script may find no page to run in; that only means "not yet".
bool page_says(WebKitWebView* view, const std::string& body) {
    // Unlike `eval`, this records no failure for a script error, so it can be polled during a
    // load. Only the JSON value true counts as yes.
    EvalOut out = run_script(view, body);
    return out.error.empty() && json::parse(out.text, nullptr, false) == true;
}

// A loopback server for the page's image and fetch probes; it answers every request with a
// small image that any origin may read.
class LoopbackImageServer {
  public:
    LoopbackImageServer() {
        // The port is left at zero in the address below, so the kernel picks a free one and
        // `getsockname` reads it back. Tests running at the same time therefore don't compete for
        // a fixed port.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, because `serve` uses the listening socket. A page may connect as soon as
        // the constructor returns: `listen` has already run, so the connection waits in the queue
        // until the thread accepts it.
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackImageServer() {
        // The flag goes up before the shutdown, which makes a blocked `accept4` fail; the loop
        // then sees the flag and ends. The other way round, the thread could go into another
        // round. The join has to finish before the members go, as the thread still uses them.
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    int requests() const { return requests_; }

  private:
    void serve() {
        // The picture is 4 pixels wide, which is the `naturalWidth` the policy test expects once
        // it has loaded.
        static const std::string body =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"><rect width=\"4\" "
            "height=\"4\"/></svg>";
        while (!stop_) {
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept goes back to the loop condition, which is how the thread notices
            // `stop_` after the shutdown.
            if (c < 0) continue;
            // The request is read but not looked at, so any path gets the same answer.
            char buf[4096];
            (void)!read(c, buf, sizeof buf);
            // Counted before the reply is written, so once the page has its image the count
            // already includes that request.
            ++requests_;
            // The reply allows any origin. A fetch that fails in the page is therefore stopped by
            // the page's own policy and not by the cross-origin check.
            const std::string reply =
                "HTTP/1.1 200 OK\r\nContent-Type: image/svg+xml\r\nAccess-Control-Allow-Origin: "
                "*\r\nConnection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            (void)!write(c, reply.data(), reply.size());
            close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    // Both atomics are shared between the serving thread and the test's thread: one writes while
    // the other reads.
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Overrides nothing; it is there to fill the `DesktopSlot` that `start` registers.
class FakeDesktop : public shell::DesktopService {};

// Gives each test a shell of its own with a loaded page, over a temporary folder. `start` may be
// called again on the same folder after `app_` is reset, which is how the storage test acts out a
// restart.
class WindowShell : public ::testing::Test {
  protected:
    void SetUp() override { start(dir_); }
    void TearDown() override {
        // The order matters: the shell was built on the dispatcher and goes before the runtime
        // behind it is shut down. The folder is removed last, once the shell that uses it is gone.
        app_.reset();
        runtime_.shutdown();
        remove_tree(dir_);
    }

    // An ASSERT here leaves only this function. When it fails during `SetUp`, gtest skips the test
    // body; a test that calls `start` itself goes on after the failure.
    void start(const std::filesystem::path& dir) {
        auto config = shell::generated_context(shell::gui_fixture_page_files());
        ASSERT_TRUE(config);
        // The two canned commands give the bridge tests one call that resolves and one that
        // rejects. The Cyrillic error message also shows that text outside ASCII crosses the
        // bridge unchanged.
        dispatcher_.set_body("host_info", {[](const shell::Invocation&, records::RequestData) {
                                 return model::Result<records::BodyAnswer>(
                                     records::BodyAnswer{records::Json{{"name", "Wordmere"}}});
                             }});
        dispatcher_.set_body("get_job", {[](const shell::Invocation&, records::RequestData) {
                                 return model::Result<records::BodyAnswer>(
                                     model::fail(model::code::job_not_found, "Задача не найдена"));
                             }});
        auto built = gtk::GtkShell::build(std::move(*config), dispatcher_,
                                          {dir / "data", dir / "cache", nullptr});
        ASSERT_TRUE(built) << built.error();
        app_ = std::move(*built);
        // Registered before the window is created, so the state is in place by the time the page
        // can make its first call.
        app_->states().manage(
            std::make_shared<shell::DesktopSlot>(std::make_shared<FakeDesktop>()));
        ASSERT_TRUE(app_->create_window(app_->config().windows.front()));
        // Fetched again on every start, because a view from an earlier shell is no longer valid
        // after that shell is gone.
        view_ = app_->main_view();
        ASSERT_NE(view_, nullptr);
        ASSERT_TRUE(wait_ready());
    }

    // Ready: the page has loaded and its start code has run; `marker`, a window property set on
    // an earlier page, must be gone (a page that is about to be replaced is not ready).
    bool wait_ready(const std::string& marker = "unset") {
        // The loading check comes first, so no script is sent while a load is known to be running.
        // With the default marker the second condition holds on any page, as nothing sets
        // `window.unset`. After a reload with "beforeReload", the old page still has that property
        // and answers false until the new one replaces it.
        return pump_until([&] {
            return !webkit_web_view_is_loading(view_) &&
                   page_says(view_,
                             "return JSON.stringify(window.probeReady === true && "
                             "window['" +
                                 marker + "'] === undefined)");
        });
    }

    // Searches the raw bytes of the storage files, so it depends on the engine writing the key as
    // plain text. While the folder does not exist yet, the error code makes the iteration empty
    // and the answer is false, which suits polling.
    bool storage_holds(std::string_view key) const {
        std::error_code ec;
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(dir_ / "data" / "localstorage", ec)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
            if (bytes.find(key) != std::string::npos) return true;
        }
        return false;
    }

    // The process id keeps test processes that run at the same time out of each other's folders.
    std::filesystem::path dir_ =
        std::filesystem::temp_directory_path() / ("wordmere-gui-" + std::to_string(getpid()));
    // The declaration order is needed: the dispatcher is constructed from the runtime, and members
    // are destroyed in reverse, so the shell goes before both.
    shell::CommandRuntime runtime_;
    shell::Dispatcher dispatcher_{runtime_};
    std::unique_ptr<gtk::GtkShell> app_;
    // Not owned here; it is valid only as long as the shell in `app_`.
    WebKitWebView* view_ = nullptr;
};

// Compares the real GTK window with the title, size, icon and address that its configuration
// should have produced.
TEST_F(WindowShell, WindowMatchesItsDeclaration) {
    GtkWindow* window = app_->main_window();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), "Wordmere Zuno");
    gint width = 0, height = 0;
    gtk_window_get_default_size(window, &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 840);
    EXPECT_TRUE(gtk_window_get_resizable(window));
    EXPECT_NE(gtk_window_get_icon(window), nullptr);
    EXPECT_STREQ(webkit_web_view_get_uri(view_), "wordmere://localhost/");
}

// The page tries a fetch and an image from the same server. The fetch must be refused and the
// image must load, which shows that the policy treats the two kinds of request differently.
TEST_F(WindowShell, PageRunsUnderItsPolicy) {
    LoopbackImageServer server;
    const std::string port = std::to_string(server.port());
    // The raw string is cut in two places to insert the port. The image promise settles on load
    // and on error alike, so a refused image shows up as a width of 0 instead of a hang. The wait
    // for the violation events ends after at most 2000 rounds of at least 10 ms, about 20 seconds.
    const json r = eval(view_, R"(
        const meta = document.querySelector('meta[name="wordmere-script-nonce"]').content;
        let fetched = 'allowed';
        try { await fetch('http://127.0.0.1:)" +
                                   port + R"(/data'); } catch (e) { fetched = 'refused'; }
        const img = document.getElementById('loopback');
        await new Promise((done) => { img.onload = done; img.onerror = done;
                                      img.src = 'http://127.0.0.1:)" +
                                   port + R"(/image.svg'; });
        // Violations are reported by events of their own, after the refusals themselves.
        const seen = (d) => violations.some((v) => v.directive.startsWith(d));
        for (let i = 0; i < 2000 && !(seen('script-src') && seen('connect-src')); ++i)
          await new Promise((done) => setTimeout(done, 10));
        return JSON.stringify({ meta, fetched, img: img.naturalWidth, nonceRan: window.nonceRan === true,
                                inlineRan: window.inlineRan === true, blobRan: window.blobRan === true,
                                present: probe.present, secure: window.isSecureContext,
                                origin: location.origin, violations });
    )");
    EXPECT_TRUE(r["nonceRan"]) << r;
    EXPECT_FALSE(r["inlineRan"]) << r;
    EXPECT_TRUE(r["blobRan"]) << r;
    EXPECT_TRUE(r["present"]);
    EXPECT_TRUE(r["secure"]);
    EXPECT_EQ(r["origin"], "wordmere://localhost");
    const std::string meta = r["meta"];
    EXPECT_FALSE(meta.empty());
    // The nonce must consist of decimal digits alone; the check before it rules out an empty one,
    // which would pass here.
    EXPECT_EQ(meta.find_first_not_of("0123456789"), std::string::npos) << meta;
    EXPECT_EQ(r["fetched"], "refused");
    EXPECT_EQ(r["img"], 4);
    // The script directive is matched by its start because an engine may report the narrower
    // `script-src-elem` for an inline script. The connect directive has no such variant and is
    // compared whole.
    bool inline_blocked = false, fetch_blocked = false;
    for (const auto& v : r["violations"]) {
        inline_blocked |= v["directive"].get<std::string>().starts_with("script-src");
        fetch_blocked |= v["directive"] == "connect-src";
    }
    EXPECT_TRUE(inline_blocked) << r;
    EXPECT_TRUE(fetch_blocked) << r;
    // Only the image reached the loopback server.
    EXPECT_EQ(server.requests(), 1);
}

TEST_F(WindowShell, BridgeResolvesRejectsAndRefuses) {
    // `fail` turns a rejection into a value so that all outcomes come back in one answer. A call
    // that wrongly succeeds gives the string 'resolved', which matches none of the expected
    // errors.
    const json r = eval(view_, R"(
        const ok = await probe.invoke('host_info', { request: { api_version: 1, data: null } });
        const fail = async (cmd, request) => {
          try { await probe.invoke(cmd, { request }); return 'resolved'; } catch (e) { return e; }
        };
        return JSON.stringify({
          keys: Object.keys(ok), ok,
          error: await fail('get_job', { api_version: 1, data: 'j1' }),
          version: await fail('host_info', { api_version: 2, data: null }),
          validation: await fail('validation_source', { api_version: 1, data: {} }),
          unknown: await fail('no_such_command', { api_version: 1, data: null }),
          emit: await fail('shell:event|emit', {}),
          state: await fail('working_folder', { api_version: 1, data: null }),
        });
    )");
    // Arrays compare in order, so this fixes the sequence of the keys in the answer as well as
    // their names.
    EXPECT_EQ(r["keys"], json::parse(R"(["api_version","data","t_service_ms"])"));
    EXPECT_EQ(r["ok"]["data"]["name"], "Wordmere");
    EXPECT_EQ(r["ok"]["t_service_ms"], 0);
    // A command's own failure, like a wrong API version, arrives as an object with a `code`,
    // unlike the refusals further down.
    EXPECT_EQ(r["error"]["code"], model::code::job_not_found);
    EXPECT_EQ(r["error"]["message"], "Задача не найдена");
    EXPECT_EQ(r["version"]["code"], model::code::unsupported_api_version);
    // Refusals are plain texts; names the page may not call never reach a command.
    EXPECT_EQ(r["validation"], "command validation_source is not permitted to this window");
    EXPECT_EQ(r["unknown"], "command no_such_command is not permitted to this window");
    EXPECT_EQ(r["emit"], "command shell:event|emit is not permitted to this window");
    // Only the form is checked: a string means the call was refused, where a command's error would
    // have been an object.
    EXPECT_TRUE(r["state"].is_string());
}

TEST_F(WindowShell, CallsWithoutTheLoadsTokenAreRefused) {
    // Posts straight to the message handler, going round `probe.invoke`, which supplies the token
    // in ordinary calls. `hello` asks for the capability again after the page took it at its
    // start, and `dispatch` tries to inject an event with a made-up token.
    const json r = eval(view_, R"(
        const send = (m) => window.webkit.messageHandlers.wordmere.postMessage(m).then(JSON.parse);
        const post = (m) => send(JSON.stringify(m));
        const request = { api_version: 1, data: null };
        return JSON.stringify({
          none: await post({ cmd: 'host_info', args: { request } }),
          guessed: await post({ token: '0'.repeat(32), cmd: 'host_info', args: { request } }),
          hello: await post({ hello: true }),
          secondTake: probe.secondTake,
          dispatch: window.__wordmereShell.dispatch('forged', 'job_event', '{}'),
        });
    )");
    // A missing token and a wrong one get the same text as a forbidden command, so the answer does
    // not tell the cases apart.
    EXPECT_EQ(r["none"]["ok"], false);
    EXPECT_EQ(r["none"]["error"], "command host_info is not permitted to this window");
    EXPECT_EQ(r["guessed"]["ok"], false);
    EXPECT_EQ(r["guessed"]["error"], "command host_info is not permitted to this window");
    EXPECT_EQ(r["hello"]["ok"], false);
    EXPECT_TRUE(r["secondTake"].is_null());
    EXPECT_EQ(r["dispatch"], false);
}

// The page posts every message as one JSON text; whatever else reaches the channel is refused
// before it is read further, and the page's own calls go on working.
TEST_F(WindowShell, MessagesThatAreNoJsonTextOfAnObjectAreRefused) {
    // `object` and `hello` are script objects, not text. `cut` lacks its closing brace and is not
    // valid JSON. `list` is valid but an array, `text` is encoded twice and so parses to a string,
    // and `number` is no text at all.
    const json r = eval(view_, R"(
        const send = (m) => window.webkit.messageHandlers.wordmere.postMessage(m).then(JSON.parse);
        const call = { cmd: 'host_info', args: { request: { api_version: 1, data: null } } };
        const out = {
          object: await send(call),
          hello: await send({ hello: true }),
          cut: await send(JSON.stringify(call).slice(0, -1)),
          list: await send(JSON.stringify([call])),
          text: await send(JSON.stringify(JSON.stringify(call))),
          number: await send(7),
        };
        out.pageStillWorks = (await probe.invoke('host_info', call.args)).data.name;
        return JSON.stringify(out);
    )");
    for (const char* name : {"object", "hello", "cut", "list", "text", "number"}) {
        EXPECT_EQ(r[name]["ok"], false) << name << r;
        // The two spaces are intended: the message is refused before a command name is read, so
        // the name in the sentence is empty.
        EXPECT_EQ(r[name]["error"], "command  is not permitted to this window") << name << r;
    }
    EXPECT_EQ(r["pageStillWorks"], "Wordmere");
}

// Module panels run in sandboxed frames: the web view shows them the channel, but without the
// load's capability nothing they send is taken; the page's files still load there.
TEST_F(WindowShell, SandboxedFramesCannotUseTheBridge) {
    // Without `allow-same-origin` the frame gets an opaque origin, reported as "null". A srcdoc
    // frame inherits the page's policy, so its script needs the page's nonce to run. The message
    // listener is added before the frame is attached, so the frame's report can't be missed, and
    // it accepts messages from this frame alone.
    const json r = eval(view_, R"(
        const nonce = document.querySelector('meta[name="wordmere-script-nonce"]').content;
        const frame = document.createElement('iframe');
        frame.sandbox = 'allow-scripts';
        frame.srcdoc = `<!DOCTYPE html><script nonce="${nonce}">(async () => {
          const out = { origin: self.origin };
          const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wordmere;
          if (h) {
            out.hello = JSON.parse(await h.postMessage('{"hello":true}'));
            out.call = JSON.parse(await h.postMessage(JSON.stringify({ token: '', cmd: 'host_info',
                                                       args: { request: { api_version: 1, data: null } } })));
          }
          try { out.parent = typeof parent.__wordmereShell; } catch (e) { out.parent = 'blocked'; }
          const img = new Image();
          img.crossOrigin = 'anonymous';
          out.asset = await new Promise((done) => {
            img.onload = () => done(img.naturalWidth);
            img.onerror = () => done('failed');
            img.src = 'wordmere://localhost/assets/dot-T3st.svg';
          });
          parent.postMessage(out, '*');
        })();<\/script>`;
        const got = new Promise((done) => addEventListener('message', (e) => {
          if (e.source === frame.contentWindow) done(e.data);
        }));
        document.body.append(frame);
        const out = await got;
        out.pageStillWorks = (await probe.invoke('host_info', { request: { api_version: 1, data: null } })).api_version;
        return JSON.stringify(out);
    )");
    EXPECT_EQ(r["origin"], "null") << r;
    // The channel may also be absent in the frame; then nothing was sent and there is no answer to
    // check.
    if (r.contains("hello")) {
        EXPECT_EQ(r["hello"]["ok"], false) << r;
        EXPECT_EQ(r["call"]["ok"], false) << r;
        EXPECT_EQ(r["call"]["error"], "command host_info is not permitted to this window");
    }
    // Reading a property of a parent with another origin throws, and the frame's script reports
    // that as 'blocked'.
    EXPECT_EQ(r["parent"], "blocked");
    // The image is requested with `crossOrigin` set, so it loads only if the scheme's answer
    // permits the frame's opaque origin. The 3 is the picture's width.
    EXPECT_EQ(r["asset"], 3) << r;
    EXPECT_EQ(r["pageStillWorks"], 1);
}

TEST_F(WindowShell, ReloadHandsOutANewCapability) {
    // The marker has to be set before the reload; `wait_ready` then holds until a page without it
    // is up. Otherwise the old page, which is still ready, could be taken for the new one.
    eval(view_, "window.beforeReload = true; return 'null';");
    webkit_web_view_reload(view_);
    ASSERT_TRUE(wait_ready("beforeReload"));
    const json r = eval(view_, R"(
        const ok = await probe.invoke('host_info', { request: { api_version: 1, data: null } });
        return JSON.stringify(ok.api_version);
    )");
    EXPECT_EQ(r, 1);
}

TEST_F(WindowShell, EventsFromAnyThreadReachTheirListeners) {
    // The listener is awaited before anything is emitted, as an event sent earlier would find
    // nobody listening.
    eval(view_, "await probe.listen('job_event'); return 'null';");
    std::thread worker([&] {
        app_->emit("job_event", R"({"api_version":1,"job_id":"j1","sequence":3})");
        app_->emit("not_listened", R"({"x":1})");
    });
    // The main loop does not run during this join, so `emit` must return without waiting for it;
    // an `emit` that did wait would hang the test here.
    worker.join();
    // Two events were emitted but one was listened for, so the count to reach is 1.
    ASSERT_TRUE(
        pump_until([&] { return eval(view_, "return JSON.stringify(probe.events.length)") == 1; }));
    const json events = eval(view_, "return JSON.stringify(probe.events)");
    EXPECT_EQ(events[0]["event"], "job_event");
    EXPECT_EQ(events[0]["payload"]["job_id"], "j1");
    EXPECT_EQ(events[0]["payload"]["sequence"], 3);
}

TEST_F(WindowShell, FocusChangesReachThePage) {
    eval(view_, "await probe.listen('window:focus'); return 'null';");
    // The event is made by hand and sent to the window's signal, so the test does not depend on
    // the display giving the window focus.
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.in = TRUE;
    // The signal returns a boolean, so the emission needs a place to store it even though the
    // value is not used.
    gboolean handled = FALSE;
    g_signal_emit_by_name(app_->main_window(), "focus-in-event", event, &handled);
    gdk_event_free(event);
    ASSERT_TRUE(
        pump_until([&] { return eval(view_, "return JSON.stringify(probe.events.length)") == 1; }));
    EXPECT_EQ(eval(view_, "return JSON.stringify(probe.events[0])"),
              json::parse(R"({"event":"window:focus","payload":{"focused":true}})"));
}

TEST_F(WindowShell, NavigationAwayFromThePageIsRefused) {
    // Tries both ways out of the page: a new window, which must come back as null, and a change of
    // its own location.
    const json opened = eval(view_, R"(
        const w = window.open('https://example.invalid/');
        location.href = 'https://example.invalid/elsewhere';
        return JSON.stringify(w === null);
    )");
    EXPECT_EQ(opened, true);
    // A refused navigation sends no event to wait for, so the loop simply runs for a second to let
    // a wrong one begin.
    pump_for(1000);
    EXPECT_STREQ(webkit_web_view_get_uri(view_), "wordmere://localhost/");
    // The address alone could stay the same while the content is lost, so the page's own state is
    // checked too.
    EXPECT_EQ(eval(view_, "return JSON.stringify(window.probeReady === true)"), true);
}

// What the page keeps in local storage is there when a new shell opens on the same folders at
// once, as a restart does: after the engine wrote its batch, and when the window closed before
// (the engine writes a change up to half a second later).
TEST_F(WindowShell, LocalStorageOutlivesTheWindow) {
    struct Case {
        const char* key;
        bool written_first;
    };
    // Each case has its own key, so the second can't pass on the value that the first one stored.
    for (const Case& c : {Case{"wordmere.theme", true}, Case{"wordmere.quick", false}}) {
        SCOPED_TRACE(c.key);
        eval(view_, std::string("localStorage.setItem('") + c.key + "', 'dark'); return 'null';");
        if (c.written_first) {
            ASSERT_TRUE(pump_until([&] { return storage_holds(c.key); }));
        }
        // The old shell has to be gone before the new one opens the same folders. In the second
        // case this comes right after the write, so the value must survive the closing itself.
        app_.reset();
        start(dir_);
        EXPECT_EQ(eval(view_,
                       std::string("return JSON.stringify(localStorage.getItem('") + c.key + "'))"),
                  "dark");
    }
}

TEST_F(WindowShell, DarkPreferenceReachesTheMediaQuery) {
    GtkSettings* settings = gtk_settings_get_default();
    const std::string query =
        "return JSON.stringify(matchMedia('(prefers-color-scheme: dark)').matches)";
    // Both directions are tested, so the result does not depend on the setting the process started
    // with. The setting is shared by the whole process, and ending on FALSE leaves the light
    // preference for later tests.
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    EXPECT_TRUE(pump_until([&] { return eval(view_, query) == true; }));
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    EXPECT_TRUE(pump_until([&] { return eval(view_, query) == false; }));
}

// Without a GPU an overlay scroll bar that shows and fades after each change of a list costs
// seconds of software rendering; there a scroll bar takes its room and stands still.
TEST_F(WindowShell, ScrollBarsDrawnWithoutAGpuTakeTheirRoom) {
    if (gtk::current_web_rendering() != gtk::WebRendering::cpu) GTEST_SKIP() << "a GPU draws";
    // Starts as TRUE so that a read which stores nothing fails the check below.
    gboolean overlay = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-overlay-scrolling", &overlay, nullptr);
    EXPECT_FALSE(overlay);
    // Content of 1000px in a box of 100px forces a vertical scroll bar. The box has no border, so
    // the difference of the widths is the room the bar takes: a bar of 12px gives 200 - 188 = 12,
    // an overlay bar gives 0.
    const json room = eval(view_, R"(
        const box = document.createElement('div');
        box.style.width = '200px';
        box.style.height = '100px';
        box.style.overflowY = 'auto';
        const content = document.createElement('div');
        content.style.height = '1000px';
        box.append(content);
        document.body.append(box);
        const room = box.offsetWidth - box.clientWidth;
        box.remove();
        return JSON.stringify(room);)");
    // Has to stop the test, because `get<int>` throws when the value is not a number.
    ASSERT_TRUE(room.is_number()) << room.dump();
    EXPECT_GT(room.get<int>(), 0);
}

TEST_F(WindowShell, RestartClosesTheWindowAndKeepsTheCallUnanswered) {
    // The window may close before the script's own result comes back; only the restart counts.
    run_script(view_, R"(
        probe.invoke('restart_core', { request: { api_version: 1, data: null } })
          .then(() => { window.restartAnswered = true; }, () => { window.restartAnswered = true; });
        return 'null';
    )");
    // The request shows first as a flag on the shell; the short pump after it gives the window
    // time to close.
    ASSERT_TRUE(pump_until([&] { return app_->restart_requested(); }));
    pump_for(200);
    EXPECT_EQ(app_->main_window(), nullptr);
}

// A call another thread posts to the main thread just as the loop ends never runs; its caller
// gets the shell's "ending" answer instead of waiting for ever.
TEST(WindowShellLoop, ACallQueuedAsTheLoopEndsIsAnsweredAsEnding) {
    // Does not use the fixture, since here `run` drives the main loop itself and the window is to
    // be asked for from another thread.
    const auto dir =
        std::filesystem::temp_directory_path() / ("wordmere-loop-" + std::to_string(getpid()));
    auto config = shell::generated_context(shell::gui_fixture_page_files());
    ASSERT_TRUE(config);
    shell::CommandRuntime runtime;
    shell::Dispatcher dispatcher(runtime);
    auto built = gtk::GtkShell::build(std::move(*config), dispatcher,
                                      {dir / "data", dir / "cache", nullptr});
    ASSERT_TRUE(built) << built.error();
    auto& app = **built;

    std::thread caller;
    // Both results are written by the calling thread and read only after it is joined, so they
    // need no lock.
    model::Result<void> window;
    model::Result<void> opened;
    const auto setup = [&](shell::ShellHost& host) -> model::Result<void> {
        caller = std::thread([&] {
            window = host.create_window(host.config().windows.front());
            opened = host.open_uri("https://example.org/");
        });
        // Give the first call time to be queued behind this one, then end the loop: the
        // queued call is left behind by it (the answer is the same when it comes later).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The value 3 differs from an ordinary exit, so finding it in the result of `run` shows
        // that the code was passed through.
        host.request_exit(3);
        return {};
    };
    const int code = app.run({.setup = setup, .on_exit = nullptr});
    // The join is part of the test: if a queued call were never answered, the thread would not end
    // and this would hang.
    caller.join();
    EXPECT_EQ(code, 3);
    ASSERT_FALSE(window);
    // Each call reports the ending with the error code of its own kind.
    EXPECT_EQ(window.error().code, model::code::window_failed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, model::code::external_open_failed);
    EXPECT_EQ(app.main_window(), nullptr);
    // The shell is destroyed before its folder is removed, as in the fixture's `TearDown`.
    built->reset();
    remove_tree(dir);
}

// The real executable: its page loads through the scheme, calls a command at start and the
// window closes cleanly on the system's request.
TEST(Executable, StartsShowsThePageAndExitsCleanly) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("wordmere-exe-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> env_text;
    // Three variables are left out because they are added below with the test's values. Keeping
    // the old entries would leave two of the same name, and a lookup would normally find the
    // inherited one first.
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("XDG_DATA_HOME=") && !v.starts_with("XDG_CACHE_HOME=") &&
            !v.starts_with("G_MESSAGES_DEBUG=")) {
            env_text.emplace_back(v);
        }
    }
    env_text.push_back("XDG_DATA_HOME=" + (dir / "data").string());
    env_text.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
    env_text.push_back("G_MESSAGES_DEBUG=wordmere");
    // The pointers refer to the strings in `env_text`, so they are collected only once that vector
    // is complete; a later push could move the strings and leave them dangling. `posix_spawn`
    // needs the null pointer at the end.
    std::vector<char*> envp;
    for (auto& e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child. The copies made for
    // standard output and error don't inherit the flag and stay open there.
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // GLib writes debug lines to standard output, warnings to standard error.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::string exe = WORDMERE_ZUNO_EXE;
    char* argv[] = {exe.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's writing end closed, `read` returns 0 once the child has gone. Left open,
    // an early crash would not be noticed until the deadline.
    close(pipe_fds[1]);

    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    // The second text is a command the page calls, so together they show that the page was served
    // and that its script ran and reached the bridge.
    const auto seen = [&] {
        return log.find("served index.html policy:") != std::string::npos &&
               log.find("command module_reader") != std::string::npos;
    };
    while (!seen() && std::chrono::steady_clock::now() < deadline) {
        // `select` changes the set and may change the timeout, so both are made anew in each
        // round. The limit of one second lets the loop check the deadline even when the child
        // writes nothing.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(pipe_fds[0], &set);
        timeval tv{1, 0};
        if (select(pipe_fds[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
            char buf[4096];
            const auto n = read(pipe_fds[0], buf, sizeof buf);
            // End of output or a read error ends the wait; `seen` is then judged on what was
            // collected.
            if (n <= 0) break;
            log.append(buf, static_cast<std::size_t>(n));
        }
    }
    kill(pid, SIGTERM);
    int status = 0;
    // Reaps the child and waits for its end, so the folder is not removed under a running program.
    waitpid(pid, &status, 0);
    close(pipe_fds[0]);
    remove_tree(dir);
    // Asserted only after the cleanup, so a failure leaves neither the process nor the folder
    // behind.
    ASSERT_TRUE(seen()) << log;
    EXPECT_NE(log.find("script-src 'self' blob: 'nonce-"), std::string::npos) << log;
    EXPECT_NE(log.find("'sha256-"), std::string::npos) << log;
    EXPECT_NE(log.find("command hello answered"), std::string::npos) << log;
    // A program that did not handle SIGTERM would be killed by it and not count as exited, so this
    // proves that the signal led to an orderly end.
    ASSERT_TRUE(WIFEXITED(status)) << log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;
}

}  // namespace
