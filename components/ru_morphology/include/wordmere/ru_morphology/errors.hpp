#pragma once

// The faults of loading the Russian dictionary, each kind keeping what locates it, so a damaged
// build says where it is damaged.

#include <cstdint>
#include <string>
#include <variant>

namespace wordmere::ru_morphology {

// The table an out-of-range id points into.
enum class IdTable { suffix, tag, prefix, paradigm, form };

// Faults of the binary sections and of the words DAWG; each kind keeps the numbers that locate it.
namespace data_error {
struct Truncated {
    std::uint64_t offset, needed, available;
    friend bool operator==(const Truncated&, const Truncated&) = default;
};
struct TrailingBytes {
    std::uint64_t offset, left;
    friend bool operator==(const TrailingBytes&, const TrailingBytes&) = default;
};
struct CountMismatch {
    std::uint64_t expected, found;
    friend bool operator==(const CountMismatch&, const CountMismatch&) = default;
};
struct BadParadigmLength {
    std::uint64_t paradigm_id, length;
    friend bool operator==(const BadParadigmLength&, const BadParadigmLength&) = default;
};
struct IdOutOfRange {
    IdTable which;
    std::uint64_t id, table_size, paradigm_id, form_index;
    friend bool operator==(const IdOutOfRange&, const IdOutOfRange&) = default;
};
struct EmptyDawg {
    friend bool operator==(const EmptyDawg&, const EmptyDawg&) = default;
};
struct IndexOutOfRange {
    std::uint64_t index, unit_count;
    friend bool operator==(const IndexOutOfRange&, const IndexOutOfRange&) = default;
};
struct LabelMismatch {
    std::uint8_t label;
    std::uint64_t node;
    friend bool operator==(const LabelMismatch&, const LabelMismatch&) = default;
};
struct RepeatedLabel {
    std::uint8_t label;
    std::uint64_t node;
    friend bool operator==(const RepeatedLabel&, const RepeatedLabel&) = default;
};
struct DeadEnd {
    std::uint64_t node;
    friend bool operator==(const DeadEnd&, const DeadEnd&) = default;
};
struct MissingLeaf {
    std::uint64_t node, unit_count;
    friend bool operator==(const MissingLeaf&, const MissingLeaf&) = default;
};
struct PayloadTooLong {
    std::uint64_t limit;
    friend bool operator==(const PayloadTooLong&, const PayloadTooLong&) = default;
};
struct BadPayloadEncoding {
    friend bool operator==(const BadPayloadEncoding&, const BadPayloadEncoding&) = default;
};
struct BadPayloadLength {
    std::uint64_t expected, actual;
    friend bool operator==(const BadPayloadLength&, const BadPayloadLength&) = default;
};
struct AffixMismatch {
    std::uint64_t paradigm_id, form_index;
    friend bool operator==(const AffixMismatch&, const AffixMismatch&) = default;
};
}  // namespace data_error

// The first six kinds come from the loader, the rest from the word lookup; the order is the
// variant's index order and stays fixed.
using DataError =
    std::variant<data_error::Truncated, data_error::TrailingBytes, data_error::CountMismatch,
                 data_error::BadParadigmLength, data_error::IdOutOfRange, data_error::EmptyDawg,
                 data_error::IndexOutOfRange, data_error::LabelMismatch, data_error::RepeatedLabel,
                 data_error::DeadEnd, data_error::MissingLeaf, data_error::PayloadTooLong,
                 data_error::BadPayloadEncoding, data_error::BadPayloadLength,
                 data_error::AffixMismatch>;

// Faults of the metadata and of the tables it describes.
namespace metadata_error {
struct UnknownGramtabFormat {
    std::string format;
    friend bool operator==(const UnknownGramtabFormat&, const UnknownGramtabFormat&) = default;
};
struct BadGramtabFileName {
    std::string file_name;
    friend bool operator==(const BadGramtabFileName&, const BadGramtabFileName&) = default;
};
struct EmptyGrammemeName {
    friend bool operator==(const EmptyGrammemeName&, const EmptyGrammemeName&) = default;
};
struct DuplicateGrammeme {
    std::string name;
    friend bool operator==(const DuplicateGrammeme&, const DuplicateGrammeme&) = default;
};
struct UnknownParentGrammeme {
    std::string name, parent;
    friend bool operator==(const UnknownParentGrammeme&, const UnknownParentGrammeme&) = default;
};
struct UnknownTagGrammeme {
    std::uint64_t tag_id;
    std::string piece;
    friend bool operator==(const UnknownTagGrammeme&, const UnknownTagGrammeme&) = default;
};
struct DuplicateMetaKey {
    std::string key;
    friend bool operator==(const DuplicateMetaKey&, const DuplicateMetaKey&) = default;
};
struct UnsupportedFormatVersion {
    std::string found, expected;
    friend bool operator==(const UnsupportedFormatVersion&,
                           const UnsupportedFormatVersion&) = default;
};
struct UnsupportedLanguage {
    std::string found, expected;
    friend bool operator==(const UnsupportedLanguage&, const UnsupportedLanguage&) = default;
};
struct NoParadigmPrefixes {
    friend bool operator==(const NoParadigmPrefixes&, const NoParadigmPrefixes&) = default;
};
struct LengthMismatch {
    std::uint64_t expected, found;
    friend bool operator==(const LengthMismatch&, const LengthMismatch&) = default;
};
}  // namespace metadata_error

using MetadataError =
    std::variant<metadata_error::UnknownGramtabFormat, metadata_error::BadGramtabFileName,
                 metadata_error::EmptyGrammemeName, metadata_error::DuplicateGrammeme,
                 metadata_error::UnknownParentGrammeme, metadata_error::UnknownTagGrammeme,
                 metadata_error::DuplicateMetaKey, metadata_error::UnsupportedFormatVersion,
                 metadata_error::UnsupportedLanguage, metadata_error::NoParadigmPrefixes,
                 metadata_error::LengthMismatch>;

// A JSON section that is not valid JSON or not of the expected shape.
struct JsonError {
    std::string message;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

// The component's failure: what went wrong, and the label of the section it concerns
// ("<memory>/meta.json", "<memory>/words.dawg", ...).
struct MorphologyError {
    enum class Kind { data, json, metadata };

    std::string label;
    std::variant<DataError, JsonError, MetadataError> detail;

    Kind kind() const { return static_cast<Kind>(detail.index()); }
    // One line for a person: the label, the kind and its numbers.
    std::string to_text() const;

    friend bool operator==(const MorphologyError&, const MorphologyError&) = default;
};

std::string to_text(const DataError& error);
std::string to_text(const MetadataError& error);

}  // namespace wordmere::ru_morphology
