#include "wordmere/update/boot_check.hpp"

#include "wordmere/model/codes/update.hpp"
#include "wordmere/modules/manager.hpp"
#include "wordmere/update/descriptor.hpp"
#include "wordmere/update/state_file.hpp"

namespace wordmere::update {

namespace code = model::code;

namespace {

bool in_progress(std::string_view state) {
    return state == state_name::prepared || state == state_name::installing ||
           state == state_name::awaiting_boot || state == state_name::booting;
}

model::AppError health_failed() {
    return model::AppError::make(
        code::core_boot_health_failed,
        "Build/API или набор модулей не соответствует подготовленному Core");
}

// Moves the record to `state`; a failed save stops the start-up.
Result<void> move_to(const std::filesystem::path& dir, RecoveryReceipt receipt,
                     std::string_view state) {
    receipt.state = state;
    return save_core_state(dir, receipt);
}

// Closes a record that does not fit this build and hands the reason on as the notice.
Result<BootCheckOutcome> close_with_notice(const std::filesystem::path& dir,
                                           RecoveryReceipt receipt, model::AppError reason) {
    if (auto saved = move_to(dir, std::move(receipt), state_name::interrupted_or_rolled_back);
        !saved) {
        return std::unexpected(std::move(saved.error()));
    }
    return BootCheckOutcome{std::move(reason)};
}

// The rollback trust check: while the new build may still be rolled back, the versions the
// outgoing Core's profile backup records must not be removed; only a descriptor of that Core that
// still verifies keeps them.
void keep_rollback_modules(modules::ModuleManager& manager, const RecoveryReceipt& receipt) {
    modules::ModuleRefSet needed;
    if (CoreReleaseDescriptor::from_signed(receipt.previous, manager)) {
        needed.insert(receipt.backup_receipt.modules.begin(), receipt.backup_receipt.modules.end());
    }
    manager.replace_core_module_map(std::move(needed));
}

}  // namespace

Result<BootCheckOutcome> check_core_boot(const std::filesystem::path& recovery_dir,
                                         modules::ModuleManager& manager,
                                         const contracts::CoreCapabilities& capabilities,
                                         std::string_view build_id) {
    auto loaded = load_core_state(recovery_dir);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded || !in_progress((*loaded)->state)) return BootCheckOutcome{};
    RecoveryReceipt receipt = std::move(**loaded);

    if (build_id == receipt.plan.next_build_id) {
        auto next = CoreReleaseDescriptor::from_signed(receipt.next, manager);
        if (!next) return close_with_notice(recovery_dir, std::move(receipt), next.error());
        if (next->build_id != build_id) {
            return close_with_notice(
                recovery_dir, std::move(receipt),
                model::AppError::make(code::core_boot_build_mismatch,
                                      "Build не совпадает с подписанным descriptor"));
        }
        if (capabilities_json(capabilities) != capabilities_json(next->capabilities)) {
            return std::unexpected(health_failed());
        }
        auto active = manager.read_active_set();
        if (!active) return std::unexpected(std::move(active.error()));
        if (active->active != receipt.plan.module_set) return std::unexpected(health_failed());
        keep_rollback_modules(manager, receipt);
        if (auto saved = move_to(recovery_dir, std::move(receipt), state_name::booting); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
        return BootCheckOutcome{};
    }

    auto previous = CoreReleaseDescriptor::from_signed(receipt.previous, manager);
    if (!previous) return close_with_notice(recovery_dir, std::move(receipt), previous.error());
    if (previous->build_id == build_id) {
        if (auto saved =
                move_to(recovery_dir, std::move(receipt), state_name::interrupted_or_rolled_back);
            !saved) {
            return std::unexpected(std::move(saved.error()));
        }
        return BootCheckOutcome{};
    }
    return close_with_notice(
        recovery_dir, std::move(receipt),
        model::AppError::make(code::core_boot_build_mismatch,
                              "Этот build не соответствует подготовленному обновлению; запись "
                              "об обновлении закрыта"));
}

Result<void> mark_core_healthy(const std::filesystem::path& recovery_dir) {
    auto loaded = load_core_state(recovery_dir);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded || (*loaded)->state != state_name::booting) return {};
    return move_to(recovery_dir, std::move(**loaded), state_name::healthy);
}

Result<void> clear_core_update_state(const std::filesystem::path& recovery_dir) {
    auto loaded = load_core_state(recovery_dir);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded || !in_progress((*loaded)->state)) return {};
    return move_to(recovery_dir, std::move(**loaded), state_name::interrupted_or_rolled_back);
}

}  // namespace wordmere::update
