#pragma once

// The search form in which headwords, queries and link targets are compared, and the credit
// line a converter writes: texts every component must produce alike.

#include <string>
#include <string_view>

namespace wordmere::model {

// The one form in which headwords, queries and link targets are compared: words split at Unicode
// White_Space and joined by single spaces, NFC, the full lowercase mapping of each code point on
// its own (no language or context rules: final capital sigma gives U+03C3), NFC again. Nothing
// else changes (no compatibility forms, no accent or letter folding). Never fails; ill-formed
// UTF-8 reads as U+FFFD.
std::string normalize_search_form(std::string_view text);

// The credit line a converter writes into the descriptions of dictionaries it made: a phrase,
// " — ", and the converter's address (plain, or with the scheme's colon escaped as "\:").
struct ConverterCredit {
    std::string_view english_phrase;
    std::string_view russian_phrase;
    std::string_view address;
    std::string_view escaped_address;
};
const ConverterCredit& default_converter_credit();

// The description without its credit lines (each with its line end), trailing CR and LF then
// removed; a description without a credit line comes back byte for byte.
std::string strip_converter_credit(std::string_view description,
                                   const ConverterCredit& credit = default_converter_credit());

}  // namespace wordmere::model
