#include "index/prepared_articles.hpp"

#include "index/article_text.hpp"
#include "wordmere/model/search_form.hpp"

namespace wordmere::search::detail {

namespace {

using model::AppError;
using model::ZoneKind;

// In identifier order: the documents' unique index then grows at its end instead of at random
// places, which makes each batch commit write a handful of its pages instead of hundreds. The
// order of the articles in a segment is seen nowhere else.
constexpr std::string_view kReadEntries =
    "SELECT entry_id,parent_id,source_order,data FROM entries ORDER BY entry_id";

void prepare_headwords(const IndexedArticle& e, PreparedArticle& out) {
    std::vector<std::string_view> zone_texts;
    zone_texts.reserve(e.zones.size());
    for (const auto& z : e.zones)
        zone_texts.push_back(z.text);
    out.headword.assign(e.display_headword);
    out.sort_form = model::normalize_search_form(e.display_headword);
    out.sort_form.resize(cut_indexed_form(out.sort_form).size());
    out.snippet = build_snippet(zone_texts);
    for (const auto h : e.headwords) {
        std::string form = model::normalize_search_form(h);
        form.resize(cut_indexed_form(form).size());
        out.forms.push_back(std::move(form));
    }
}

// headwords, definition, translation, example, other (comments go with "other").
void prepare_fulltext(const IndexedArticle& e, PreparedArticle& out) {
    auto& columns = out.columns;
    for (const auto h : e.headwords) {
        columns[0].append(h);
        columns[0].push_back(' ');
    }
    for (const auto& z : e.zones) {
        std::size_t column = 4;
        switch (z.kind) {
            case ZoneKind::definition:
                column = 1;
                break;
            case ZoneKind::translation:
                column = 2;
                break;
            case ZoneKind::example:
                column = 3;
                break;
            case ZoneKind::comment:
            case ZoneKind::other:
                column = 4;
                break;
        }
        columns[column].append(z.text);
        columns[column].push_back(' ');
    }
    for (auto& c : columns)
        c = model::normalize_search_form(c);
}

AppError failure_of(storage::DatabaseFailure f) {
    return storage::map_database_error(std::move(f));
}

}  // namespace

void read_prepared_articles(const SegmentSource& package, bool fulltext,
                            const model::CancelToken& cancel,
                            const std::function<bool(PreparedChunk)>& deliver) {
    // Identifier order reads the package's rows all over its file; mapping the file makes each
    // of those reads a lookup instead of a system call and a copy. Set back afterwards.
    (void)package.content->execute_batch("PRAGMA mmap_size=1073741824;");
    struct Unmap {
        storage::DatabaseConnection* conn;
        ~Unmap() { (void)conn->execute_batch("PRAGMA mmap_size=0;"); }
    } unmap{package.content};

    PreparedChunk chunk;
    auto stop = [&](AppError failure) {
        chunk.failure = std::move(failure);
        (void)deliver(std::move(chunk));
    };
    auto read = package.content->prepare(kReadEntries);
    if (!read) return stop(failure_of(std::move(read.error())));
    IndexedArticle entry;
    for (;;) {
        auto has = read->step();
        if (!has) return stop(failure_of(std::move(has.error())));
        if (!*has) break;
        const storage::Row row = read->row();
        auto entry_id = storage::sqlite_row_get_string_view(row, 0);
        if (!entry_id) return stop(failure_of(std::move(entry_id.error())));
        auto data = storage::sqlite_row_get_string_view(row, 3);
        if (!data) return stop(failure_of(std::move(data.error())));
        // Entry identifiers are UUIDs; one that could not travel in a search cursor is not a
        // package's.
        if (entry_id->size() > kIndexedEntryIdMaxBytes) return stop(AppError::invalid_data());
        if (!read_indexed_article(*data, entry)) return stop(AppError::invalid_data());
        if (auto c = cancel.check(); !c) return stop(std::move(c.error()));
        auto& article = chunk.articles.emplace_back();
        article.entry_id.assign(*entry_id);
        if (fulltext) {
            prepare_fulltext(entry, article);
        } else {
            prepare_headwords(entry, article);
        }
        if (chunk.articles.size() == kPreparedChunkArticles) {
            if (!deliver(std::exchange(chunk, PreparedChunk{}))) return;
            chunk.articles.reserve(kPreparedChunkArticles);
        }
    }
    chunk.end = true;
    (void)deliver(std::move(chunk));
}

}  // namespace wordmere::search::detail
