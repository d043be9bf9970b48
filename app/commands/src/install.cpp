/*
 * Gives the dispatcher its command bodies. A local table pairs a command name with a body and a
 * flag for blocking work, and a loop hands the rows over. Two rows are built on the spot from the
 * dialog host in the dependencies, the others are plain functions. The module panel, core update
 * and module operation commands come from installers of their own, called after the loop.
 */
#include "wordmere/commands/install.hpp"

#include "wordmere/commands/module_panels.hpp"

#include "bodies.hpp"
#include "wordmere/commands/core_update.hpp"
#include "wordmere/commands/module_operations.hpp"

namespace wordmere::commands {

void install_command_bodies(shell::Dispatcher& dispatcher, CommandDeps deps) {
    using namespace detail;
    // The names are string literals, so the views stay valid after this table is gone.
    struct Row {
        std::string_view command;
        shell::Body body;
        bool blocking;
    };
    // Short bodies run in the wrapper's task; the others on the pool for blocking work, the
    // dialog commands too: the dispatcher gives a body no way to wait without a thread.
    const Row rows[] = {
        {"host_info", host_info_body, false},
        {"release_article", release_article_body, false},
        {"cancel_search", cancel_search_body, false},
        {"open_entry", open_entry_body, true},
        {"resolve_link", resolve_link_body, true},
        {"open_external", open_external_body, true},
        {"cleanup", cleanup_body, true},
        {"cleanup_size", cleanup_size_body, true},
        {"search_entries", search_entries_body, true},
        {"list_dictionaries", list_dictionaries_body, true},
        {"list_groups", list_groups_body, true},
        {"save_group", save_group_body, true},
        {"list_jobs", list_jobs_body, true},
        {"get_job", get_job_body, true},
        {"cancel_job", cancel_job_body, true},
        {"retry_job", retry_job_body, true},
        {"clear_job_artifacts", clear_job_artifacts_body, true},
        {"rebuild_search", rebuild_search_body, true},
        {"start_import", start_import_body, true},
        {"select_import_sources", select_import_sources_body(deps.dialogs), true},
        {"choose_working_folder", choose_working_folder_body(deps.dialogs), true},
        {"move_working_folder", move_working_folder_body, true},
    };
    for (const auto& row : rows)
        dispatcher.set_body(row.command, {row.body, row.blocking});
    // A null dialog host may be passed on here: the panel installer puts one in its place that
    // drops dialogs, so the panel calls that need none still run.
    install_module_panel_bodies(dispatcher, deps.dialogs);
    install_core_update_bodies(dispatcher);
    install_module_operation_bodies(dispatcher);
}

}  // namespace wordmere::commands
