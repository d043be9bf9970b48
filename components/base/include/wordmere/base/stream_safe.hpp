#pragma once

// Text in the Stream-Safe Text Format of Unicode normalisation: no more than 30 non-starters
// (characters whose canonical combining class is not 0, counted through their compatibility
// decompositions) in a row. A normaliser puts a run of non-starters in the order of their
// combining classes, and on a run out of that order its work grows with the square of the run;
// a U+034F COMBINING GRAPHEME JOINER (a starter that changes no rendering) after every 30
// bounds each run, so that normalising costs a bounded amount per character. Every text that
// goes to a normaliser passes through here first. A text without such a run, as in every written
// language, stays as it is.

#include <string>

namespace wordmere::base {

// Inserts U+034F where the text would otherwise hold a 31st non-starter in a row; answers
// whether it changed anything. Bytes that start no well-formed UTF-8 sequence count as starters
// and stay as they are.
bool make_stream_safe(std::string& text);

}  // namespace wordmere::base
