// The rewriters of the library's records: dictionaries, groups, search and articles.

#include "rewrite_templates.hpp"
#include "wordmere/model/error_json.hpp"
#include "wordmere/records/article.hpp"
#include "wordmere/records/library.hpp"
#include "wordmere/records/search.hpp"

namespace wordmere::zuno_records {

using namespace wordmere::records;

// zuno_records.cpp sees only the declarations in rewrite.hpp, so the handlers that record_table()
// names must be instantiated in a unit that has the definitions; without its line here, a record
// in the table fails at link time. For example, the name EntryRef finds rewrite_value<EntryRef>,
// whose code comes from this list. Keep each instantiation in one unit only, since the language
// allows just one explicit instantiation of it per program.
template Outcome rewrite_value<AppError>(std::string_view);
template Outcome rewrite_value<DiagnosticRequest>(std::string_view);
template Outcome rewrite_value<DictionaryDetails>(std::string_view);
template Outcome rewrite_value<EditDictionary>(std::string_view);
template Outcome rewrite_value<EntryRef>(std::string_view);
template Outcome rewrite_value<ExternalRequest>(std::string_view);
template Outcome rewrite_value<FavoriteDictionary>(std::string_view);
template Outcome rewrite_value<GroupRequest>(std::string_view);
template Outcome rewrite_value<LinkRequest>(std::string_view);
template Outcome rewrite_value<Page>(std::string_view);
template Outcome rewrite_value<PageRequest>(std::string_view);
template Outcome rewrite_value<SearchRequest>(std::string_view);
template Outcome rewrite_value<SearchScope>(std::string_view);

// These serve command_request, which visits the data of a request it has read and calls write_data
// with that exact type. AppError and SearchScope are read by name above but have no writer here,
// so using either as a command's data would need a line added.
template void write_data(std::string&, const DiagnosticRequest&);
template void write_data(std::string&, const DictionaryDetails&);
template void write_data(std::string&, const EditDictionary&);
template void write_data(std::string&, const EntryRef&);
template void write_data(std::string&, const ExternalRequest&);
template void write_data(std::string&, const FavoriteDictionary&);
template void write_data(std::string&, const GroupRequest&);
template void write_data(std::string&, const LinkRequest&);
template void write_data(std::string&, const Page&);
template void write_data(std::string&, const PageRequest&);
template void write_data(std::string&, const SearchRequest&);

}  // namespace wordmere::zuno_records
