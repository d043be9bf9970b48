# The compiler of the fuzz preset: clang 16, whose libFuzzer comes with libclang-rt-16-dev.
#
# libstdc++ 12 declares std::expected only when __cpp_concepts is at least 202002L; clang 16
# implements what <expected> uses of C++20 concepts but still reports 201907L, so the macro is
# restated. The sanitizers themselves come from WORDMERE_SANITIZE; here only libFuzzer's coverage
# instrumentation is added, to every library, so the fuzzer sees the branches of the parsers.
set(CMAKE_C_COMPILER clang-16)
set(CMAKE_CXX_COMPILER clang++-16)
set(_wordmere_fuzz_flags "-fsanitize=fuzzer-no-link -fno-omit-frame-pointer")
set(CMAKE_C_FLAGS_INIT "${_wordmere_fuzz_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "${_wordmere_fuzz_flags} -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L")
