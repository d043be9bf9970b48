# The codes table holds every code the sources write, run as a test:
#   cmake -DSOURCE_DIR=<top> -P check_error_codes.cmake
#   - each constant of namespace `code` in error_codes.hpp and the group files under codes/ is
#     named as its text, once in all of them, with a comment above it;
#   - every literal code passed to `fail(` or `AppError::make(` in a source under components/,
#     app/, modules/ or bench/ (tests aside: they may make up a worker's own code) is in that table.
cmake_minimum_required(VERSION 3.25)

# The table: error_codes.hpp, and one file per later group under codes/ (each included only where
# its codes are used, so that a new code rebuilds only its own users).
set(model_include ${SOURCE_DIR}/components/model/include/wordmere/model)
file(GLOB group_tables LIST_DIRECTORIES false ${model_include}/codes/*.hpp)
list(SORT group_tables)
set(tables ${model_include}/error_codes.hpp ${group_tables})

set(failures)
set(codes)
foreach(table IN LISTS tables)
  get_filename_component(table_name ${table} NAME)
  file(STRINGS ${table} lines ENCODING UTF-8)
  set(in_codes FALSE)
  set(previous "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "namespace code {")
      set(in_codes TRUE)
    elseif(line MATCHES "^}  // namespace code")
      set(in_codes FALSE)
    elseif(in_codes AND line MATCHES "^inline constexpr std::string_view ([a-z0-9_]+) = \"([^\"]*)\";$")
      set(name ${CMAKE_MATCH_1})
      set(text ${CMAKE_MATCH_2})
      if(NOT name STREQUAL text)
        list(APPEND failures "${table_name}: ${name} holds \"${text}\"")
      endif()
      if(name IN_LIST codes)
        list(APPEND failures "${table_name}: ${name} listed twice in the table")
      endif()
      if(NOT previous MATCHES "^// ")
        list(APPEND failures "${table_name}: ${name} has no meaning above it")
      endif()
      list(APPEND codes ${name})
    elseif(in_codes AND line MATCHES "constexpr")
      list(APPEND failures "${table_name}: not of the table's form: ${line}")
    endif()
    set(previous "${line}")
  endforeach()
endforeach()
list(LENGTH codes count)
if(count EQUAL 0)
  list(APPEND failures "error_codes.hpp: no codes read")
endif()

file(GLOB_RECURSE sources LIST_DIRECTORIES false
     ${SOURCE_DIR}/components/*.cpp ${SOURCE_DIR}/components/*.hpp ${SOURCE_DIR}/components/*.in
     ${SOURCE_DIR}/app/*.cpp ${SOURCE_DIR}/app/*.hpp ${SOURCE_DIR}/app/*.in
     ${SOURCE_DIR}/modules/*.cpp ${SOURCE_DIR}/modules/*.hpp
     ${SOURCE_DIR}/bench/*.cpp ${SOURCE_DIR}/bench/*.hpp)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH shown ${SOURCE_DIR} ${source})
  if(shown MATCHES "/tests/" OR shown MATCHES "/node_modules/")
    continue()
  endif()
  file(READ ${source} content)
  string(REGEX MATCHALL "(^|[^A-Za-z0-9_])(fail|AppError::make)\\([ \t\r\n]*\"[a-z][a-z0-9_]*\""
         calls "${content}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^.*\"([a-z0-9_]+)\"$" "\\1" literal "${call}")
    if(NOT literal IN_LIST codes)
      list(APPEND failures "${shown}: \"${literal}\" is not in the codes table")
    endif()
  endforeach()
endforeach()

if(failures)
  list(REMOVE_DUPLICATES failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "error codes:\n${text}")
endif()
message(STATUS "${count} error codes; every literal code of the sources is among them")
