# Cuts the lemma and exception lists out of the WordNet 3.0 database files and checks what comes out.
#   -DWORDNET_DIR=<folder of index.noun ...> -DBLOCK=<output block> -DADVERBS=<output adverb list>
#   -DBLOCK_SHA256=<expected> -DADVERBS_SHA256=<expected>
# The block is the four lemma lists (the first field of every entry line of index.noun, .verb, .adj,
# .adv) followed by noun.exc, verb.exc and adj.exc as they stand; adv.exc is kept apart.
cmake_minimum_required(VERSION 3.25)

set(block "")
foreach(pos noun verb adj adv)
  set(src "${WORDNET_DIR}/index.${pos}")
  if(NOT EXISTS "${src}")
    message(FATAL_ERROR "${src} is missing: install the Debian package wordnet-base (scripts/setup)")
  endif()
  file(READ "${src}" text)
  # The licence at the top of each index file: every line of it begins with two spaces.
  string(REGEX REPLACE "^(  [^\n]*\n)+" "" text "${text}")
  string(FIND "${text}" "\n  " licence_left)
  if(NOT licence_left EQUAL -1)
    message(FATAL_ERROR "${src}: a licence line after the first entry line")
  endif()
  # An entry line is the lemma, a space and the rest of its fields.
  string(REGEX REPLACE "([^ \n]+) [^\n]*\n" "\\1\n" text "${text}")
  string(APPEND block "${text}")
endforeach()
foreach(pos noun verb adj)
  file(READ "${WORDNET_DIR}/${pos}.exc" text)
  string(APPEND block "${text}")
endforeach()
file(READ "${WORDNET_DIR}/adv.exc" adverbs)

string(SHA256 block_sum "${block}")
string(SHA256 adverbs_sum "${adverbs}")
if(NOT block_sum STREQUAL BLOCK_SHA256)
  message(FATAL_ERROR "WordNet lists from ${WORDNET_DIR} have SHA-256 ${block_sum}, expected "
                      "${BLOCK_SHA256}: not the WordNet 3.0 data of wordnet-base")
endif()
if(NOT adverbs_sum STREQUAL ADVERBS_SHA256)
  message(FATAL_ERROR "${WORDNET_DIR}/adv.exc has SHA-256 ${adverbs_sum}, expected ${ADVERBS_SHA256}")
endif()
file(WRITE "${BLOCK}.tmp" "${block}")
file(WRITE "${ADVERBS}.tmp" "${adverbs}")
file(RENAME "${BLOCK}.tmp" "${BLOCK}")
file(RENAME "${ADVERBS}.tmp" "${ADVERBS}")
