// The rewriters of the records of module panels and module operations, and of the plain
// request kinds (texts, counts, versions, module ids).

#include "rewrite_templates.hpp"
#include "wordmere/contracts/module_ref.hpp"
#include "wordmere/contracts/semver.hpp"
#include "wordmere/records/codec.hpp"
#include "wordmere/records/module_ops.hpp"
#include "wordmere/records/panel.hpp"

namespace wordmere::zuno_records {

using namespace wordmere::records;

// Each line backs an entry of record_table(). The table's key is the bare name even where the type
// is qualified: ModuleRef stands for contracts::ModuleRef and ViewState for
// module_commands::ViewState.
template Outcome rewrite_value<CatalogUrls>(std::string_view);
template Outcome rewrite_value<Cancel>(std::string_view);
template Outcome rewrite_value<ModulePageRequest>(std::string_view);
template Outcome rewrite_value<contracts::ModuleRef>(std::string_view);
template Outcome rewrite_value<OpenUi>(std::string_view);
template Outcome rewrite_value<PlanSource>(std::string_view);
template Outcome rewrite_value<Ready>(std::string_view);
template Outcome rewrite_value<Release>(std::string_view);
template Outcome rewrite_value<StartOperation>(std::string_view);
template Outcome rewrite_value<UiCall>(std::string_view);
template Outcome rewrite_value<ValidationCorePaths>(std::string_view);
template Outcome rewrite_value<ValidationReport>(std::string_view);
template Outcome rewrite_value<ValidationSource>(std::string_view);
template Outcome rewrite_value<module_commands::ViewState>(std::string_view);

// The first five types are command data with no entry in record_table(), so they have a writer but
// no rewrite_value. T is deduced from the second parameter and must equal the decayed type that
// command_request visits; a new data type there needs its own line in one of these units. A
// request without data holds std::monostate, which command_request writes as null itself, so it
// needs no writer.
template void write_data(std::string&, const std::string&);
template void write_data(std::string&, const std::optional<std::string>&);
template void write_data(std::string&, const std::uint64_t&);
template void write_data(std::string&, const contracts::Version&);
template void write_data(std::string&, const ModuleId&);
template void write_data(std::string&, const CatalogUrls&);
template void write_data(std::string&, const Cancel&);
template void write_data(std::string&, const ModulePageRequest&);
template void write_data(std::string&, const OpenUi&);
template void write_data(std::string&, const PlanSource&);
template void write_data(std::string&, const Ready&);
template void write_data(std::string&, const Release&);
template void write_data(std::string&, const StartOperation&);
template void write_data(std::string&, const UiCall&);
template void write_data(std::string&, const ValidationCorePaths&);
template void write_data(std::string&, const ValidationReport&);
template void write_data(std::string&, const ValidationSource&);
template void write_data(std::string&, const module_commands::ViewState&);

// The handler for the name PanelState. It is a plain function because the state is read by
// module_service::check_panel_state rather than by json::from_value, and its error gives its text
// through to_text().
Outcome check_panel_state(std::string_view input) {
    auto value = json::parse_value(input);
    if (!value) return failed(value.error().text());
    // The qualified name matters: it picks the module_service function, which takes the parsed
    // value, and not this function, which takes the input text.
    auto state = module_service::check_panel_state(*value);
    if (!state) return failed(state.error().to_text());
    // Prints the state that the check returned, not the input value, so the output shows what was
    // read.
    return Outcome{true, json::to_text(*state)};
}

}  // namespace wordmere::zuno_records
