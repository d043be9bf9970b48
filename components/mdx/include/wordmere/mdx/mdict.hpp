#pragma once

// The MDict reader: open a file (file.hpp), read its keys and records (records.hpp), look keys up
// (lookup.hpp). Every failure is an MdictError (error.hpp).

#include "wordmere/mdx/error.hpp"
#include "wordmere/mdx/file.hpp"
#include "wordmere/mdx/keys.hpp"
#include "wordmere/mdx/lookup.hpp"
#include "wordmere/mdx/records.hpp"
