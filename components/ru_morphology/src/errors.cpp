#include "wordmere/ru_morphology/errors.hpp"

#include <string_view>

namespace wordmere::ru_morphology {

namespace {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Spelled out for compilers without C++20's deduction from an aggregate's initialisers.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::string n(std::uint64_t v) {
    return std::to_string(v);
}

std::string_view table_name(IdTable t) {
    switch (t) {
        case IdTable::suffix:
            return "suffix";
        case IdTable::tag:
            return "tag";
        case IdTable::prefix:
            return "prefix";
        case IdTable::paradigm:
            return "paradigm";
        case IdTable::form:
            return "form";
    }
    return "?";
}

}  // namespace

std::string to_text(const DataError& error) {
    using namespace data_error;
    return std::visit(
        Overloaded{
            [](const Truncated& e) {
                return "truncated at " + n(e.offset) + ": " + n(e.needed) + " bytes needed, " +
                       n(e.available) + " available";
            },
            [](const TrailingBytes& e) {
                return "trailing bytes at " + n(e.offset) + ": " + n(e.left) + " left";
            },
            [](const CountMismatch& e) {
                return "count mismatch: expected " + n(e.expected) + ", found " + n(e.found);
            },
            [](const BadParadigmLength& e) {
                return "bad length " + n(e.length) + " of paradigm " + n(e.paradigm_id);
            },
            [](const IdOutOfRange& e) {
                return std::string(table_name(e.which)) + " id " + n(e.id) + " out of range " +
                       n(e.table_size) + " (paradigm " + n(e.paradigm_id) + ", form " +
                       n(e.form_index) + ")";
            },
            [](const EmptyDawg&) { return std::string("empty DAWG"); },
            [](const IndexOutOfRange& e) {
                return "index " + n(e.index) + " out of range " + n(e.unit_count);
            },
            [](const LabelMismatch& e) {
                return "label " + n(e.label) + " mismatch below node " + n(e.node);
            },
            [](const RepeatedLabel& e) {
                return "label " + n(e.label) + " repeated below node " + n(e.node);
            },
            [](const DeadEnd& e) { return "dead end at node " + n(e.node); },
            [](const MissingLeaf& e) {
                return "missing leaf of node " + n(e.node) + " (units " + n(e.unit_count) + ")";
            },
            [](const PayloadTooLong& e) { return "payload longer than " + n(e.limit); },
            [](const BadPayloadEncoding&) { return std::string("bad payload encoding"); },
            [](const BadPayloadLength& e) {
                return "payload of " + n(e.actual) + " bytes, expected " + n(e.expected);
            },
            [](const AffixMismatch& e) {
                return "word does not carry the affixes of paradigm " + n(e.paradigm_id) +
                       " form " + n(e.form_index);
            },
        },
        error);
}

std::string to_text(const MetadataError& error) {
    using namespace metadata_error;
    return std::visit(
        Overloaded{
            [](const UnknownGramtabFormat& e) { return "unknown gramtab format " + e.format; },
            [](const BadGramtabFileName& e) { return "bad gramtab file name " + e.file_name; },
            [](const EmptyGrammemeName&) { return std::string("empty grammeme name"); },
            [](const DuplicateGrammeme& e) { return "duplicate grammeme " + e.name; },
            [](const UnknownParentGrammeme& e) {
                return "grammeme " + e.name + " has unknown parent " + e.parent;
            },
            [](const UnknownTagGrammeme& e) {
                return "tag " + n(e.tag_id) + " has unknown grammeme \"" + e.piece + "\"";
            },
            [](const DuplicateMetaKey& e) { return "duplicate metadata key " + e.key; },
            [](const UnsupportedFormatVersion& e) {
                return "format version " + e.found + ", expected " + e.expected;
            },
            [](const UnsupportedLanguage& e) {
                return "language " + e.found + ", expected " + e.expected;
            },
            [](const NoParadigmPrefixes&) { return std::string("no paradigm prefixes"); },
            [](const LengthMismatch& e) {
                return "length mismatch: expected " + n(e.expected) + ", found " + n(e.found);
            },
        },
        error);
}

std::string MorphologyError::to_text() const {
    return std::visit(
        Overloaded{
            [&](const DataError& e) { return label + ": data: " + ru_morphology::to_text(e); },
            [&](const JsonError& e) { return label + ": json: " + e.message; },
            [&](const MetadataError& e) {
                return label + ": metadata: " + ru_morphology::to_text(e);
            },
        },
        detail);
}

}  // namespace wordmere::ru_morphology
