#pragma once

// How the web view draws: tuned for a GPU, or for a machine without one the engine can use. There
// the engine's GL runs on a software rasteriser, where every frame the compositor draws costs
// milliseconds of CPU, so what keeps frames coming shows as CPU while nothing moves, and the
// page's main thread waits on it while the user types:
// - composited scrolling of overflow areas draws every frame while a scrollable list is on
//   screen; scrolling them on the main thread draws only what changed;
// - the toolkit's overlay scroll bars show whenever a list's content changes and then fade out
//   over seconds, a frame each step; classic scroll bars stand still;
// - without its damage information the compositor redraws the whole window for any change, a
//   caret's blink included; with it, only the damaged part.
// The choice is a pure function of what the device folder holds.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _WebKitSettings WebKitSettings;

namespace wordmere::gtk {

enum class WebRendering { gpu, cpu };

// What the device folder says about GPUs: the names in its dri folder, and whether an NVIDIA
// device node is there (the proprietary driver may run without a render node).
struct GpuDevices {
    std::vector<std::string> dri;
    bool nvidia = false;
};

// Reads `dev` (normally /dev): one folder listing and two file checks.
GpuDevices read_gpu_devices(const std::filesystem::path& dev);

// The GPU when a render node (renderD<digits>) or an NVIDIA node is there, else the CPU.
// `forced`, the value of WORDMERE_WEB_RENDERING, overrides the devices when it is "gpu" or
// "cpu" (a virtual GPU without 3D has a render node yet draws in software; a machine whose GPU
// the check misses); any other value is ignored.
WebRendering choose_web_rendering(const GpuDevices& devices,
                                  std::optional<std::string_view> forced);

// This machine's choice: its /dev, and WORDMERE_WEB_RENDERING from the environment.
WebRendering current_web_rendering();

// The environment the engine's own processes read at their start for `rendering`, as (name,
// value) pairs: on the CPU the web process rasterises with its CPU painter instead of software
// GL, which keeps up better with typing, and the painter and the software GL that composites
// its tiles run on two threads each rather than one per core. None for the GPU.
std::vector<std::pair<std::string, std::string>> web_engine_environment(WebRendering rendering);

// One of the engine's optional features, by its identifier, and the state a view wants it in.
struct EngineFeature {
    std::string_view identifier;
    bool enabled = false;
};

// The engine features a new view sets for `rendering`: none for the GPU.
std::vector<EngineFeature> web_engine_features(WebRendering rendering);

// Whether the toolkit's scroll bars overlay the content and fade, where `rendering` decides it;
// nothing for the GPU, where the user's own setting stays.
std::optional<bool> overlay_scrolling(WebRendering rendering);

// Sets a new view's settings, and the toolkit's settings it reads, for `rendering`; the GPU
// keeps the engine's and the user's defaults.
void apply_web_rendering(WebKitSettings* settings, WebRendering rendering);

}  // namespace wordmere::gtk
