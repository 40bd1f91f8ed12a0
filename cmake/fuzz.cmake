# libFuzzer targets, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build of their own (build/fuzz, configured
# with SCANLINE_FUZZ_BUILD), since the host build is GCC's; the libraries they
# link are the host build's, compiled there again with clang.
#
#   scanline_fuzz_target(NAME
#     SOURCES file.cpp ...      the target's own sources, relative to the caller
#     LIBS library ...          libraries of the tree it links (scanline_bench, ...)
#     [DICT file.dict]          libFuzzer dictionary, relative to the caller
#     [SEEDS folder]            committed seed inputs, relative to the caller
#     [SECONDS n])              length of its run in the test suite (default 5)
#
# The same call does the right thing in both builds. In the fuzz build it
# builds the executable NAME. In the host build it writes build/fuzz-run/NAME,
# a script that runs the target on its corpus (build/fuzz-corpus/NAME, kept
# between runs), its seeds and its dictionary, crashes saved under
# build/fuzz-artifacts/NAME/, passing its arguments on to libFuzzer; the test
# NAME runs that script for SECONDS, and `make fuzz FUZZ_TARGET=NAME` for as
# long as asked.
function(scanline_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "DICT;SEEDS;SECONDS" "SOURCES;LIBS")
  if(SCANLINE_FUZZ_BUILD)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    add_dependencies(fuzz_targets ${name})
    return()
  endif()
  if(NOT TARGET fuzz)
    return()  # no fuzz build: no clang, or SCANLINE_FUZZ_TARGETS off
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 5)
  endif()
  set(corpus ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(artifacts ${CMAKE_BINARY_DIR}/fuzz-artifacts/${name})
  set(inputs ${corpus})
  if(F_SEEDS)
    list(APPEND inputs ${CMAKE_CURRENT_SOURCE_DIR}/${F_SEEDS})
  endif()
  set(dict "")
  if(F_DICT)
    set(dict "-dict=${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT}")
  endif()
  list(JOIN inputs " " inputs)
  set(script ${CMAKE_BINARY_DIR}/fuzz-run/${name})
  file(WRITE ${script}
       "#!/bin/sh\n"
       "# ${name} on its corpus, seeds and dictionary; the arguments go to libFuzzer.\n"
       "mkdir -p ${corpus} ${artifacts}\n"
       "exec ${CMAKE_BINARY_DIR}/fuzz/${name} -print_final_stats=1 ${dict} -artifact_prefix=${artifacts}/ \"$@\" ${inputs}\n")
  file(CHMOD ${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
       WORLD_EXECUTE)
  add_test(NAME ${name} COMMAND ${script} -max_total_time=${F_SECONDS})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()

# The fuzz build itself, from the host build: clang, the sanitizers on every
# library, and only the fuzz targets built.
function(scanline_fuzz_build)
  find_program(SCANLINE_CLANGXX NAMES clang++ clang++-14)
  find_program(SCANLINE_CLANG NAMES clang clang-14)
  if(NOT SCANLINE_CLANGXX OR NOT SCANLINE_CLANG)
    message(WARNING "clang not found: the fuzz targets are not built")
    return()
  endif()
  include(ExternalProject)
  ExternalProject_Add(fuzz
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
    CMAKE_ARGS
      -DCMAKE_CXX_COMPILER=${SCANLINE_CLANGXX}
      -DCMAKE_C_COMPILER=${SCANLINE_CLANG}
      -DCMAKE_BUILD_TYPE=RelWithDebInfo
      -DSCANLINE_FUZZ_BUILD=ON
      -DSCANLINE_WERROR=${SCANLINE_WERROR}
    CMAKE_GENERATOR Ninja
    BUILD_COMMAND ${CMAKE_COMMAND} --build . --target fuzz_targets
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON)
endfunction()
