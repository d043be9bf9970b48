/*
 * Converts request JSON into a RequestReading and an AnswerData variant back into JSON text or a
 * Json value. The templates are followed by macro lists of the record types, and each list is
 * expanded here into extern declarations, which keep an including unit from instantiating the
 * listed thunks itself. The same lists, expanded with an empty prefix, give the matching
 * definitions, so both sides follow from one list. A listed type whose definition is not compiled
 * anywhere ends in an unresolved symbol at link time.
 */
#pragma once

// The request readers and answer writers that the rows of the command table and
// the method table point to: one template per way of reading or writing,
// instantiated per record. Each instance is compiled once, in one of the
// thunk_*.cpp units (a group of records each), so that no one unit compiles the
// record engine for every record of the tables.

#include <optional>
#include <string>
#include <variant>

#include "wordmere/json/writer.hpp"
#include "wordmere/records/call_data.hpp"
#include "wordmere/records/codec.hpp"

namespace wordmere::records::thunks {

// T must be an alternative of RequestData. A reading error keeps only its message, and the version
// is handed on unchecked for the caller to judge.
template <typename T>
std::expected<RequestReading, std::string> read_envelope(const Json& request) {
    auto read = read_api_request<T>(request);
    if (!read) return std::unexpected(std::move(read.error().message));
    return RequestReading{read->api_version,
                          RequestData(std::in_place_type<T>, std::move(read->data))};
}

// `search_entries` and `start_import`: the argument is the record, with its own
// version.
template <typename T>
std::expected<RequestReading, std::string> read_bare(const Json& request) {
    auto read = json::from_value<T>(request);
    if (!read) return std::unexpected(std::move(read.error().message));
    // Taken before the move below, since the version lives inside the record that is moved.
    const auto version = read->api_version;
    return RequestReading{version, RequestData(std::in_place_type<T>, std::move(*read))};
}

// Not a template, so it needs inline to be defined in a header that several units include. The
// same holds for call_answer_text.
inline std::expected<RequestReading, std::string> read_nothing(const Json&) {
    return RequestReading{};
}

// Gives an error, not a conversion, when the variant holds another type than T. An
// std::optional<T> answer is a type of its own here: a service that stores a plain T for such a
// row fails this test.
template <typename T>
std::expected<std::string, std::string> text_answer(const ApiResponse<AnswerData>& r) {
    const T* data = std::get_if<T>(&r.data);
    if (data == nullptr) return std::unexpected(std::string("answer data of another kind"));
    return to_response_json(ApiResponse<T>{r.api_version, *data, r.t_service_ms});
}

// `module_call` answers with the method's answer value itself.
inline std::expected<std::string, std::string> call_answer_text(const ApiResponse<AnswerData>& r) {
    // Only a Json alternative is accepted, and it is written without version or service time.
    const Json* data = std::get_if<Json>(&r.data);
    if (data == nullptr) return std::unexpected(std::string("answer data of another kind"));
    return json::to_text(*data);
}

// Returns the response as a tree, for callers that pass on a value or still have to measure it.
template <typename T>
std::expected<Json, std::string> value_answer(const ApiResponse<AnswerData>& r) {
    const T* data = std::get_if<T>(&r.data);
    if (data == nullptr) return std::unexpected(std::string("answer data of another kind"));
    return to_response_value(ApiResponse<T>{r.api_version, *data, r.t_service_ms});
}

using None = std::monostate;
using OptText = std::optional<std::string>;

// The instances the tables use, by group: X(T) for each record T.
#define WORDMERE_LIBRARY_REQUESTS(X) \
    X(None)                          \
    X(OptText)                       \
    X(std::string)                   \
    X(std::uint64_t)                 \
    X(PageRequest)                   \
    X(GroupRequest)                  \
    X(EditDictionary)                \
    X(DiagnosticRequest)             \
    X(FavoriteDictionary)            \
    X(Page)                          \
    X(DictionaryDetails)             \
    X(EntryRef)                      \
    X(LinkRequest)                   \
    X(ExternalRequest)
// Each X(T) expands to a complete declaration with its own semicolon, so the entries stand without
// separators. A type with a comma outside parentheses, such as a map with two arguments, would be
// split into two macro arguments and needs an alias first.
#define WORDMERE_SOURCE_REQUESTS(X) \
    X(SelectionOptions)             \
    X(Options)                      \
    X(Request)                      \
    X(NativePathV1)                 \
    X(ExportRequest)
// A type may stand in one of the envelope lists only, and once. Repeating it does no harm to the
// extern declarations, but the definitions would then instantiate the same template twice, which
// is an error.
#define WORDMERE_PANEL_REQUESTS(X) \
    X(ModuleId)                    \
    X(contracts::Version)          \
    X(OpenUi)                      \
    X(UiCall)                      \
    X(Cancel)                      \
    X(Release)                     \
    X(Ready)                       \
    X(module_commands::ViewState)
#define WORDMERE_OPERATION_REQUESTS(X) \
    X(ModulePageRequest)               \
    X(CatalogUrls)                     \
    X(PlanSource)                      \
    X(StartOperation)                  \
    X(ValidationCorePaths)             \
    X(ValidationReport)                \
    X(ValidationSource)
// Kept apart from the envelope lists because these types go through read_bare, which needs an
// api_version member in the record itself.
#define WORDMERE_BARE_REQUESTS(X) \
    X(SearchRequest)              \
    X(ImportRequest)
#define WORDMERE_TEXT_ANSWERS(X)           \
    X(None)                                \
    X(bool)                                \
    X(std::string)                         \
    X(std::uint64_t)                       \
    X(Json)                                \
    X(ForeignAnswer)                       \
    X(ArticleView)                         \
    X(CleanupReport)                       \
    X(DictionaryPage)                      \
    X(GroupPage)                           \
    X(JobPage)                             \
    X(JobSnapshot)                         \
    X(LinkResolution)                      \
    X(ModuleOperationRef)                  \
    X(SearchPage)                          \
    X(UiSessionInfo)                       \
    X(WorkingFolderInfo)                   \
    X(std::optional<WorkingFolderInfo>)    \
    X(std::optional<contracts::ModuleRef>) \
    X(std::optional<contracts::Version>)   \
    X(std::vector<JobEvent>)               \
    X(std::vector<UiSessionInfo>)
// Separate from the text list because the two writers serve different sets of types. One that both
// use, such as JobSnapshot, must stand in both lists.
#define WORDMERE_VALUE_ANSWERS(X)    \
    X(None)                          \
    X(std::string)                   \
    X(Json)                          \
    X(ArticleView)                   \
    X(CleanupReport)                 \
    X(DictionaryPage)                \
    X(ExportSnapshot)                \
    X(GroupPage)                     \
    X(JobDiagnosticPage)             \
    X(JobPage)                       \
    X(JobSnapshot)                   \
    X(LinkResolution)                \
    X(SearchPage)                    \
    X(std::optional<ExportSnapshot>) \
    X(std::optional<SourceDownloadProgress>)

// `PREFIX` empty: the definitions (in the thunk_*.cpp units); `extern`: the
// declarations.
#define WORDMERE_READ_ENVELOPE(PREFIX, T) \
    PREFIX template std::expected<RequestReading, std::string> read_envelope<T>(const Json&);
// The names in the expansion are unqualified, so the macro has to be expanded inside the thunks
// namespace, as is done below.
#define WORDMERE_READ_BARE(PREFIX, T) \
    PREFIX template std::expected<RequestReading, std::string> read_bare<T>(const Json&);
#define WORDMERE_TEXT_ANSWER(PREFIX, T)                                     \
    PREFIX template std::expected<std::string, std::string> text_answer<T>( \
        const ApiResponse<AnswerData>&);
#define WORDMERE_VALUE_ANSWER(PREFIX, T)                              \
    PREFIX template std::expected<Json, std::string> value_answer<T>( \
        const ApiResponse<AnswerData>&);

// The lists call X with a single argument, so these wrappers fix the prefix to extern. A unit that
// defines the instances needs similar wrappers with the prefix left empty.
#define WORDMERE_EXTERN_READ_ENVELOPE(T) WORDMERE_READ_ENVELOPE(extern, T)
#define WORDMERE_EXTERN_READ_BARE(T) WORDMERE_READ_BARE(extern, T)
#define WORDMERE_EXTERN_TEXT_ANSWER(T) WORDMERE_TEXT_ANSWER(extern, T)
#define WORDMERE_EXTERN_VALUE_ANSWER(T) WORDMERE_VALUE_ANSWER(extern, T)
// These lines must follow the template definitions and the aliases None and OptText, which the
// lists name. A type left out of the lists still compiles, because the bodies are visible, but is
// then instantiated in each unit that uses it.
WORDMERE_LIBRARY_REQUESTS(WORDMERE_EXTERN_READ_ENVELOPE)
WORDMERE_SOURCE_REQUESTS(WORDMERE_EXTERN_READ_ENVELOPE)
WORDMERE_PANEL_REQUESTS(WORDMERE_EXTERN_READ_ENVELOPE)
WORDMERE_OPERATION_REQUESTS(WORDMERE_EXTERN_READ_ENVELOPE)
WORDMERE_BARE_REQUESTS(WORDMERE_EXTERN_READ_BARE)
WORDMERE_TEXT_ANSWERS(WORDMERE_EXTERN_TEXT_ANSWER)
WORDMERE_VALUE_ANSWERS(WORDMERE_EXTERN_VALUE_ANSWER)

}  // namespace wordmere::records::thunks
