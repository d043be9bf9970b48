#pragma once

// The bodies of the command layer, one per command, as the dispatcher calls them: the request
// data already read and version-checked, the service already taken where the command's row says
// so. Each area keeps its bodies in a source file of its own.

#include "wordmere/records/dispatch.hpp"
#include "wordmere/shell/dispatcher.hpp"
#include "wordmere/sources/dialogs.hpp"

namespace wordmere::commands::detail {

#define WORDMERE_COMMAND_BODY(name)                                        \
    model::Result<records::BodyAnswer> name(const shell::Invocation& call, \
                                            records::RequestData data)

// Articles and links (articles.cpp).
WORDMERE_COMMAND_BODY(open_entry_body);
WORDMERE_COMMAND_BODY(release_article_body);
WORDMERE_COMMAND_BODY(resolve_link_body);
WORDMERE_COMMAND_BODY(open_external_body);
// Host information and clean-up (host.cpp).
WORDMERE_COMMAND_BODY(host_info_body);
WORDMERE_COMMAND_BODY(cleanup_body);
WORDMERE_COMMAND_BODY(cleanup_size_body);
// Searches (search.cpp).
WORDMERE_COMMAND_BODY(search_entries_body);
WORDMERE_COMMAND_BODY(cancel_search_body);
// Dictionaries and groups (lists.cpp).
WORDMERE_COMMAND_BODY(list_dictionaries_body);
WORDMERE_COMMAND_BODY(list_groups_body);
WORDMERE_COMMAND_BODY(save_group_body);
// Jobs (jobs.cpp; the job list in lists.cpp).
WORDMERE_COMMAND_BODY(list_jobs_body);
WORDMERE_COMMAND_BODY(get_job_body);
WORDMERE_COMMAND_BODY(cancel_job_body);
WORDMERE_COMMAND_BODY(retry_job_body);
WORDMERE_COMMAND_BODY(clear_job_artifacts_body);
WORDMERE_COMMAND_BODY(rebuild_search_body);
WORDMERE_COMMAND_BODY(start_import_body);
// The working folder (working_folder.cpp).
WORDMERE_COMMAND_BODY(move_working_folder_body);

#undef WORDMERE_COMMAND_BODY

// The bodies that show a dialog take the host that shows it.
shell::Body select_import_sources_body(std::shared_ptr<sources::DialogHost> dialogs);
shell::Body choose_working_folder_body(std::shared_ptr<sources::DialogHost> dialogs);

}  // namespace wordmere::commands::detail
