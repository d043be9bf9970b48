#pragma once

// The shared states the commands run against (services, slots), registered by start-up and
// looked up by type from any thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace wordmere::shell {

// The shell's registry of shared application states, looked up by type. The start-up sequence
// registers them; nothing removes them. Safe from any thread.
class StateRegistry {
  public:
    // Registers `state` under its type; false (and nothing changes) when one is registered.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        std::lock_guard guard(lock_);
        for (const auto& entry : states_) {
            if (entry.first == key<T>()) return false;
        }
        states_.emplace_back(key<T>(), std::move(state));
        return true;
    }

    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard guard(lock_);
        for (const auto& entry : states_) {
            if (entry.first == key<T>()) return std::static_pointer_cast<T>(entry.second);
        }
        return nullptr;
    }

  private:
    template <class T>
    struct Key {
        static constexpr char id = 0;
    };
    template <class T>
    static const void* key() {
        return &Key<T>::id;
    }

    mutable std::mutex lock_;
    std::vector<std::pair<const void*, std::shared_ptr<void>>> states_;
};

// A shared handle that a Core install can empty: commands copy the handle under the lock and
// keep their copy until they end.
template <class T>
class ServiceSlot {
  public:
    ServiceSlot() = default;
    explicit ServiceSlot(std::shared_ptr<T> service) : service_(std::move(service)) {}

    std::shared_ptr<T> get() const {
        std::lock_guard guard(lock_);
        return service_;
    }
    void set(std::shared_ptr<T> service) {
        std::lock_guard guard(lock_);
        service_ = std::move(service);
    }
    void clear() { set(nullptr); }

  private:
    mutable std::mutex lock_;
    std::shared_ptr<T> service_;
};

// The services as the shell sees them. Their owners derive from these; the shell only moves the
// handles to the command bodies, and at exit tells the module panel service that the page is gone
// and has it stop exports.
class DesktopService {
  public:
    virtual ~DesktopService() = default;
};
class ResourceServer {
  public:
    virtual ~ResourceServer() = default;
};
class ModuleUiService {
  public:
    virtual ~ModuleUiService() = default;
    // Refuses later exports, cancels a running one and waits for its thread.
    virtual void close_export_jobs() = 0;
    // The window is gone, and with it the page: what only the page was waited for ends at once
    // (a probe waiting for its panel, and every later one; the installation of the starter
    // modules at its next step).
    virtual void page_closed() = 0;
};
class ModuleOperationController {
  public:
    virtual ~ModuleOperationController() = default;
};
class CoreUpdateRuntime {
  public:
    virtual ~CoreUpdateRuntime() = default;
};

// Where the library lives; the working folder is the parent of `library_folder`.
struct WorkingFolderLocation {
    std::filesystem::path location_file;
    std::filesystem::path library_folder;
    std::filesystem::path app_data_folder;
    bool external = false;
};

using DesktopSlot = ServiceSlot<DesktopService>;
using ResourceSlot = ServiceSlot<ResourceServer>;

struct ModuleUiState {
    ServiceSlot<ModuleUiService> service;
};
struct ModuleControlState {
    ServiceSlot<ModuleOperationController> controller;
};
struct CoreUpdateState {
    ServiceSlot<CoreUpdateRuntime> runtime;
};

}  // namespace wordmere::shell
