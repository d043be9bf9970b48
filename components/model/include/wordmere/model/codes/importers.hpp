#pragma once

// The codes of the application's own importer modules (DSL and MDX) and of its MDict exporter,
// as their workers report them. Part of the codes table (see error_codes.hpp): each code
// once, with its meaning above it.

#include <string_view>

namespace wordmere::model {

namespace code {

// The worker was started with a command line it does not understand.
inline constexpr std::string_view importer_arguments_invalid = "importer_arguments_invalid";
// The host's frames broke the protocol as the worker reads it (order, type, shape).
inline constexpr std::string_view importer_protocol_failed = "importer_protocol_failed";
// The start message's body is not the import start record.
inline constexpr std::string_view importer_start_invalid = "importer_start_invalid";
// A source file could not be opened or read.
inline constexpr std::string_view importer_source_unreadable = "importer_source_unreadable";
// The chosen text encoding is not one the importer knows.
inline constexpr std::string_view importer_encoding_unsupported = "importer_encoding_unsupported";
// A compressed source (gzip, dictzip) is damaged.
inline constexpr std::string_view importer_source_corrupt = "importer_source_corrupt";
// A source passes the importer's limits: what a compressed file inflates to (its size, or its
// ratio to the compressed bytes), the length of one line, or the size of one card.
inline constexpr std::string_view importer_source_limit = "importer_source_limit";
// The outbox folder could not be written.
inline constexpr std::string_view importer_outbox_failed = "importer_outbox_failed";
// An archive member asked for is not in the archive.
inline constexpr std::string_view importer_member_missing = "importer_member_missing";
// The MDict source could not be read.
inline constexpr std::string_view importer_mdict_unreadable = "importer_mdict_unreadable";

// The export start message's body is not the export start record.
inline constexpr std::string_view exporter_start_invalid = "exporter_start_invalid";
// The package to export could not be opened or read.
inline constexpr std::string_view exporter_package_unreadable = "exporter_package_unreadable";
// The package is not the dictionary version the start message names.
inline constexpr std::string_view exporter_package_mismatch = "exporter_package_mismatch";
// The package holds no entry: an MDict file needs at least one.
inline constexpr std::string_view exporter_package_empty = "exporter_package_empty";
// A headword is longer than an MDict key can be.
inline constexpr std::string_view exporter_key_too_long = "exporter_key_too_long";
// The output files could not be written.
inline constexpr std::string_view exporter_output_failed = "exporter_output_failed";

}  // namespace code

}  // namespace wordmere::model
