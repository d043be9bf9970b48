#pragma once

// The probe of a panel module before its version may become active: the version's panel is
// offered to the page as a hidden, read-only session, and the probe ends when the panel reports
// ready (its reference and the capabilities its manifest provides), when the session closes, or
// when it is abandoned, which closes the session and its asset registration.

#include <memory>

#include "wordmere/module_host/module_service.hpp"
#include "wordmere/modules/prober.hpp"

namespace wordmere::module_host {

// Probes of versions of kind `ui`; a service already gone refuses with
// "module_runtime_unconfigured".
std::shared_ptr<modules::ModuleProber> make_ui_prober(std::weak_ptr<ModuleService> service);

}  // namespace wordmere::module_host
