#include "web_rendering.hpp"

#include "wordmere/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace wordmere::gtk {

namespace {

bool is_render_node(std::string_view name) {
    constexpr std::string_view prefix = "renderD";
    if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
    name.remove_prefix(prefix.size());
    return std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

GpuDevices read_gpu_devices(const std::filesystem::path& dev) {
    GpuDevices found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dev / "dri", ec), end; !ec && it != end;
         it.increment(ec)) {
        found.dri.push_back(it->path().filename().string());
    }
    found.nvidia = std::filesystem::exists(dev / "nvidiactl", ec) ||
                   std::filesystem::exists(dev / "nvidia0", ec);
    return found;
}

WebRendering choose_web_rendering(const GpuDevices& devices,
                                  std::optional<std::string_view> forced) {
    if (forced == "gpu") return WebRendering::gpu;
    if (forced == "cpu") return WebRendering::cpu;
    if (devices.nvidia || std::ranges::any_of(devices.dri, is_render_node)) {
        return WebRendering::gpu;
    }
    return WebRendering::cpu;
}

std::vector<std::pair<std::string, std::string>> web_engine_environment(WebRendering rendering) {
    if (rendering != WebRendering::cpu) return {};
    // Two painter threads and two rasteriser threads a process, not one of each per core: a
    // frame is done when the last of its threads is, and with every core busy elsewhere that
    // last one of fifteen waits longest. A frame of typed results is small work for two.
    return {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
            {"WEBKIT_SKIA_CPU_PAINTING_THREADS", "2"},
            {"LP_NUM_THREADS", "2"}};
}

WebRendering current_web_rendering() {
    // WORDMERE_WEB_RENDERING=gpu or =cpu overrides what the device folder says.
    const char* forced = std::getenv("WORDMERE_WEB_RENDERING");
    return choose_web_rendering(
        read_gpu_devices("/dev"),
        forced != nullptr ? std::optional<std::string_view>(forced) : std::nullopt);
}

void prepare_web_engine_environment() {
    // A value the user set stays.
    for (const auto& [name, value] : web_engine_environment(current_web_rendering())) {
        ::setenv(name.c_str(), value.c_str(), 0);
    }
}

std::vector<EngineFeature> web_engine_features(WebRendering rendering) {
    if (rendering != WebRendering::cpu) return {};
    return {{"AsyncOverflowScrolling", false}, {"UseDamagingInformationForCompositing", true}};
}

std::optional<bool> overlay_scrolling(WebRendering rendering) {
    if (rendering != WebRendering::cpu) return std::nullopt;
    return false;
}

void apply_web_rendering(WebKitSettings* settings, WebRendering rendering) {
    const auto wanted = web_engine_features(rendering);
    if (!wanted.empty()) {
        // Found by name: an engine without a feature keeps its own way.
        WebKitFeatureList* features = webkit_settings_get_all_features();
        for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
            WebKitFeature* feature = webkit_feature_list_get(features, i);
            const std::string_view identifier = webkit_feature_get_identifier(feature);
            for (const auto& want : wanted) {
                if (want.identifier == identifier) {
                    webkit_settings_set_feature_enabled(settings, feature, want.enabled);
                }
            }
        }
        webkit_feature_list_unref(features);
    }
    // The engine takes the toolkit's settings to its web process when a view starts and
    // whenever they change.
    if (const auto overlay = overlay_scrolling(rendering)) {
        GtkSettings* toolkit = gtk_settings_get_default();
        if (toolkit != nullptr &&
            g_object_class_find_property(G_OBJECT_GET_CLASS(toolkit), "gtk-overlay-scrolling")) {
            g_object_set(toolkit, "gtk-overlay-scrolling", *overlay ? TRUE : FALSE, nullptr);
        }
    }
}

}  // namespace wordmere::gtk
