#pragma once

// The paged lists of dictionaries, groups and jobs, shared by the page's commands and the module
// API's methods of the same names, so that both roads answer alike. A page holds `limit` rows
// (0 counts as 1, above 100 as 100); one row more is read, and when it is there the page's
// `next_cursor` is the key of its last row. Keys compare by bytes. The interface version is
// checked by the caller's road before these run.

#include "wordmere/library/library_service.hpp"
#include "wordmere/records/dispatch.hpp"
#include "wordmere/records/library.hpp"

namespace wordmere::commands {

// The dictionaries with their user titles, readiness and favourite flags, the first 100 groups and
// the catalog revision; its service time measured from the first step.
model::Result<records::BodyAnswer> list_dictionaries_response(library::LibraryService& library,
                                                              const records::PageRequest& page);
model::Result<records::BodyAnswer> list_groups_response(library::LibraryService& library,
                                                        const records::PageRequest& page);
model::Result<records::BodyAnswer> list_jobs_response(library::LibraryService& library,
                                                      const records::PageRequest& page);

// The checks of a group before it is written: a title that is not blank once Unicode white space
// is trimmed from both ends, at most 100 characters as given, at most 10,000 members. The
// trimmed title, or "invalid_group".
model::Result<std::string> checked_group_title(const records::GroupRequest& group);

}  // namespace wordmere::commands
