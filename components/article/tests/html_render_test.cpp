// The prepared MDX article and its sanitised stylesheet in the real web engine: whatever the
// dictionary's styles ask for, the page around the article keeps its look, and nothing of the
// article is drawn outside its frame. Runs under its own X server.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "wordmere/article/article_css.hpp"
#include "wordmere/article/html.hpp"

namespace wordmere::article {
namespace {

// A hostile stylesheet: page-wide selectors, a selector that names everything but itself,
// the article's own root covering the window, and an attempt to hide the frame.
constexpr const char* kHostileCss =
    "body { background: rgb(255, 0, 0) } #shell, .shell { display: none } "
    ":not(&) { color: rgb(0, 0, 255) } * { outline: 3px solid rgb(0, 255, 0) } "
    ".wordmere-mdx-frame { display: none !important } "
    ":scope { position: fixed; top: 0; left: 0; width: 100vw; height: 100vh; z-index: 99999 } "
    "p { color: rgb(1, 2, 3) } .a { b { color: rgb(4, 5, 6) } }";

constexpr const char* kProbe =
    "(() => {"
    " const q = s => document.querySelector(s);"
    " const shell = getComputedStyle(q('#shell'));"
    " const fixed = q('#fx').getBoundingClientRect();"
    " const frame = q('.wordmere-mdx-frame').getBoundingClientRect();"
    " const hit = document.elementFromPoint(10, 10);"
    " return JSON.stringify({"
    "  shell_display: shell.display, shell_color: shell.color, shell_outline: shell.outlineStyle,"
    "  body_background: getComputedStyle(document.body).backgroundColor,"
    "  frame_display: getComputedStyle(q('.wordmere-mdx-frame')).display,"
    "  fixed_top: fixed.top, frame_top: frame.top, hit: hit ? hit.id : '',"
    "  p_color: getComputedStyle(q('p')).color, nested_color: getComputedStyle(q('#bb')).color,"
    "  scoped: [...document.styleSheets[0].cssRules].some(r => r.constructor.name == "
    "'CSSScopeRule')});"
    "})()";

struct ProbeRun {
    GMainLoop* loop = nullptr;
    std::string result;
    std::string error;
};

void on_result(GObject* view, GAsyncResult* async, gpointer data) {
    auto* run = static_cast<ProbeRun*>(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), async, &error);
    if (error != nullptr) {
        run->error = error->message;
        g_error_free(error);
    } else {
        char* text = jsc_value_to_string(value);
        run->result = text;
        g_free(text);
        g_object_unref(value);
    }
    g_main_loop_quit(run->loop);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_evaluate_javascript(view, kProbe, -1, nullptr, nullptr, nullptr, on_result,
                                        data);
}

gboolean on_timeout(gpointer data) {
    auto* run = static_cast<ProbeRun*>(data);
    run->error = "timed out";
    g_main_loop_quit(run->loop);
    return G_SOURCE_REMOVE;
}

TEST(HtmlRender, MdxArticleStylesStayInsideTheArticle) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    std::vector<ArticleResource> resources;
    std::vector<ImportDiagnostic> diagnostics;
    StylesheetUrlContext context;
    context.resources = &resources;
    context.diagnostics = &diagnostics;
    context.stylesheet_key = "\\main.css";
    std::string css = sanitize_article_stylesheet(kHostileCss, context);
    auto html = prepare_article_html(
        "<p>article</p><div class=\"a\"><b id=\"bb\">nested</b></div>"
        "<div id=\"fx\" style=\"position:fixed;top:0;left:0;width:50px;height:50px\">fixed</div>",
        {}, {}, true);
    ASSERT_TRUE(html.has_value());
    std::string page = "<!doctype html><html><head><style>" +
                       std::string(builtin_article_stylesheet()) + css +
                       "</style></head><body style=\"margin:0\"><div id=\"shell\" class=\"shell\" "
                       "style=\"height:200px\">shell</div><div style=\"margin-top:300px\">" +
                       *html + "</div></body></html>";

    ProbeRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &run);
    guint timer = g_timeout_add_seconds(60, on_timeout, &run);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
    g_main_loop_run(run.loop);
    if (run.error != "timed out") g_source_remove(timer);
    gtk_widget_destroy(window);
    g_main_loop_unref(run.loop);

    ASSERT_EQ(run.error, "");
    nlohmann::json r = nlohmann::json::parse(run.result);
    EXPECT_TRUE(r["scoped"].get<bool>()) << run.result;
    // The page around the article keeps its look.
    EXPECT_EQ(r["shell_display"], "block") << run.result;
    EXPECT_EQ(r["shell_color"], "rgb(0, 0, 0)") << run.result;
    EXPECT_EQ(r["shell_outline"], "none") << run.result;
    EXPECT_EQ(r["body_background"], "rgba(0, 0, 0, 0)") << run.result;
    EXPECT_EQ(r["frame_display"], "block") << run.result;
    // The fixed boxes stay in the frame: the top left corner of the window is still the shell.
    EXPECT_EQ(r["fixed_top"], r["frame_top"]) << run.result;
    EXPECT_EQ(r["hit"], "shell") << run.result;
    // The article's own styles still apply inside it, nested rules included.
    EXPECT_EQ(r["nested_color"], "rgb(4, 5, 6)") << run.result;
    EXPECT_NE(r["p_color"], "rgb(0, 0, 0)") << run.result;
}

}  // namespace
}  // namespace wordmere::article
