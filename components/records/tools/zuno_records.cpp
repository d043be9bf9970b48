// zuno-records NAME < input.json
//
// Reads one record, or the request of one command, from standard input and prints it rewritten
// as compact JSON text, or prints the exact failure text. NAME is a record name (PageRequest,
// StoredJob, ...) or a command name (list_dictionaries, module_call, ...); `--list` prints both.
// The input is parsed as the command arguments are (a repeated name keeps its last value), except
// for the records the system reads from text (receipts), which are read from the text itself.

#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

#include "rewrite.hpp"
#include "wordmere/json/reader.hpp"
#include "wordmere/records/backup.hpp"
#include "wordmere/records/codec.hpp"
#include "wordmere/records/command_table.hpp"
#include "wordmere/records/stored_job.hpp"

namespace {

using namespace wordmere;
using namespace wordmere::records;
using namespace wordmere::zuno_records;

using Handler = std::function<Outcome(std::string_view input)>;

const std::map<std::string, Handler, std::less<>>& record_table() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"AppError", rewrite_value<AppError>},
        {"CatalogUrls", rewrite_value<CatalogUrls>},
        {"Cancel", rewrite_value<Cancel>},
        {"DiagnosticRequest", rewrite_value<DiagnosticRequest>},
        {"DictionaryDetails", rewrite_value<DictionaryDetails>},
        {"EditDictionary", rewrite_value<EditDictionary>},
        {"EncodingChoice", rewrite_value<EncodingChoice>},
        {"EntryRef", rewrite_value<EntryRef>},
        {"ExportRequest", rewrite_value<ExportRequest>},
        {"ExternalRequest", rewrite_value<ExternalRequest>},
        {"FavoriteDictionary", rewrite_value<FavoriteDictionary>},
        {"GroupRequest", rewrite_value<GroupRequest>},
        {"ImportBinding", rewrite_value<ImportBinding>},
        {"ImportOptions", rewrite_value<ImportOptions>},
        {"ImportRequest", rewrite_value<ImportRequest>},
        {"LinkRequest", rewrite_value<LinkRequest>},
        {"ModulePageRequest", rewrite_value<ModulePageRequest>},
        {"ModuleRef", rewrite_value<contracts::ModuleRef>},
        {"NativePathV1", rewrite_value<NativePathV1>},
        {"OpenUi", rewrite_value<OpenUi>},
        {"Options", rewrite_value<Options>},
        {"Page", rewrite_value<Page>},
        {"PageRequest", rewrite_value<PageRequest>},
        {"PanelState", check_panel_state},
        {"PlanSource", rewrite_value<PlanSource>},
        {"ProfileBackupReceipt", rewrite_text<ProfileBackupReceipt>},
        {"Ready", rewrite_value<Ready>},
        {"Release", rewrite_value<Release>},
        {"Request", rewrite_value<Request>},
        {"SearchRequest", rewrite_value<SearchRequest>},
        {"SearchScope", rewrite_value<SearchScope>},
        {"SelectionOptions", rewrite_value<SelectionOptions>},
        {"StartOperation", rewrite_value<StartOperation>},
        {"StoredJob", rewrite_stored_job},
        {"StoredPath", rewrite_value<StoredPath>},
        {"UiCall", rewrite_value<UiCall>},
        {"ValidationCorePaths", rewrite_value<ValidationCorePaths>},
        {"ValidationReport", rewrite_value<ValidationReport>},
        {"ValidationSource", rewrite_value<ValidationSource>},
        {"ViewState", rewrite_value<module_commands::ViewState>},
    };
    return table;
}

// A command's request, read as the shell reads it: the rejection text, or the version check's
// failure, or the envelope with its data rewritten.
Outcome command_request(const CommandEntry& command, std::string_view input) {
    auto value = json::parse_value(input);
    if (!value) return failed(value.error().text());
    auto reading = command.read(*value);
    if (!reading) return failed(invalid_args_text(command.name, "request", reading.error()));
    if (auto ok = model::check_api_version(reading->api_version); !ok) {
        return failed(ok.error().to_text());
    }
    std::string text = "{\"api_version\":" + std::to_string(reading->api_version) + ",\"data\":";
    std::visit(
        [&](const auto& data) {
            using T = std::decay_t<decltype(data)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                text += "null";
            } else {
                write_data(text, data);
            }
        },
        reading->data);
    return Outcome{true, text + "}"};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zuno-records NAME < input.json   (NAME: a record or a command; "
                     "--list prints them)\n";
        return 2;
    }
    const std::string_view name = argv[1];
    if (name == "--list") {
        for (const auto& [record, handler] : record_table())
            std::cout << record << "\n";
        for (const auto& c : commands())
            std::cout << c.name << "\n";
        return 0;
    }
    const std::string input{std::istreambuf_iterator<char>(std::cin), {}};
    Outcome outcome;
    if (const auto it = record_table().find(name); it != record_table().end()) {
        outcome = it->second(input);
    } else if (const auto* command = find_command(name)) {
        outcome = command_request(*command, input);
    } else {
        std::cerr << "zuno-records: no record or command named " << name << "\n";
        return 2;
    }
    std::cout << outcome.text << "\n";
    return outcome.ok ? 0 : 1;
}
