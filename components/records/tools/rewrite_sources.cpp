// The rewriters of the records of imports, exports, backups and stored jobs, and of paths.

#include "rewrite_templates.hpp"
#include "wordmere/records/backup.hpp"
#include "wordmere/records/codec.hpp"
#include "wordmere/records/export.hpp"
#include "wordmere/records/import_source.hpp"
#include "wordmere/records/stored_job.hpp"

namespace wordmere::zuno_records {

using namespace wordmere::records;

template Outcome rewrite_value<EncodingChoice>(std::string_view);
template Outcome rewrite_value<ExportRequest>(std::string_view);
template Outcome rewrite_value<ImportBinding>(std::string_view);
template Outcome rewrite_value<ImportOptions>(std::string_view);
template Outcome rewrite_value<ImportRequest>(std::string_view);
template Outcome rewrite_value<NativePathV1>(std::string_view);
template Outcome rewrite_value<Options>(std::string_view);
template Outcome rewrite_value<Request>(std::string_view);
template Outcome rewrite_value<SelectionOptions>(std::string_view);
template Outcome rewrite_value<StoredPath>(std::string_view);
// The one record here read from the text itself. Going through a parsed value would keep the last
// of two equal names and so hide the repeat that this reading must refuse.
template Outcome rewrite_text<ProfileBackupReceipt>(std::string_view);

// Writers for the types here that can be command data. EncodingChoice, ImportBinding,
// ImportOptions, StoredPath and the receipt are reached by record name only, and rewrite_value and
// rewrite_text write their result without write_data.
template void write_data(std::string&, const ExportRequest&);
template void write_data(std::string&, const ImportRequest&);
template void write_data(std::string&, const NativePathV1&);
template void write_data(std::string&, const Options&);
template void write_data(std::string&, const Request&);
template void write_data(std::string&, const SelectionOptions&);

// Stored jobs convert through their own from_json_value and to_json_value, so the text printed is
// that of the JSON value the job builds, not of the record handed to the codec.
Outcome rewrite_stored_job(std::string_view input) {
    auto value = json::parse_value(input);
    if (!value) return failed(value.error().text());
    auto job = StoredJob::from_json_value(*value);
    if (!job) return failed(job.error().message);
    return Outcome{true, json::to_text(job->to_json_value())};
}

}  // namespace wordmere::zuno_records
