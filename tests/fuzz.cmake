# Fuzz targets.  Every parser of outside input has one: a driver file that
# defines LLVMFuzzerTestOneInput, and a folder of small seed inputs.
#
# pnmci_fuzz(<name> DRIVER <file> SEEDS <folder> LIBS <targets>...
#            [INSTRUMENT <sources>...] [COMPILE <flags>...] [LINK <flags>...]
#            [REPLAY_COUNT <n>])
# registers, always:
#   fuzz_<name>_replay  the driver built like every other test (so also under
#                       the sanitizer build) and run over its seeds and a fixed
#                       set of inputs mutated from them (label fuzz-replay);
# and, when clang++ links -fsanitize=fuzzer and this is not the sanitizer
# build:
#   fuzz_<name>         the driver and the INSTRUMENT sources (the code whose
#                       branches libFuzzer is to follow) compiled by clang with
#                       coverage, ASan and UBSan (and the COMPILE flags: the
#                       include folders of a system library), the LIBS linked as this build
#                       made them; run from the seeds for PNMCI_FUZZ_SECONDS
#                       (or that environment setting), labels fuzz and
#                       no-sanitize.  `make fuzz` runs every test labelled fuzz.
set(PNMCI_FUZZ_SECONDS 20 CACHE STRING "How long CTest runs each libFuzzer target")
set(PNMCI_FUZZ_REPLAY_COUNT 5000 CACHE STRING "Mutated inputs each fuzz replay test checks")

find_program(PNMCI_CLANGXX NAMES clang++ clang++-16 clang++-15 clang++-14)
if(PNMCI_CLANGXX AND NOT DEFINED PNMCI_CLANG_LIBFUZZER)
  set(probe_dir ${CMAKE_BINARY_DIR}/libfuzzer_probe)
  file(MAKE_DIRECTORY ${probe_dir})
  file(WRITE ${probe_dir}/probe.cpp
    "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, std::size_t) { return 0; }\n")
  execute_process(COMMAND ${PNMCI_CLANGXX} -fsanitize=fuzzer ${probe_dir}/probe.cpp -o ${probe_dir}/probe
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(PNMCI_CLANG_LIBFUZZER ON CACHE INTERNAL "clang++ links -fsanitize=fuzzer")
  else()
    set(PNMCI_CLANG_LIBFUZZER OFF CACHE INTERNAL "clang++ links -fsanitize=fuzzer")
  endif()
endif()
if(NOT PNMCI_CLANG_LIBFUZZER)
  message(STATUS "Fuzz targets: no clang++ with libFuzzer here, the replay tests stand in")
endif()

# pnmci_fuzz_archives(<out> <targets>...): the archives the targets stand for.
function(pnmci_fuzz_archives out)
  set(found ${${out}})
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib}_hooked)
      list(APPEND found $<TARGET_FILE:${lib}_hooked>)
      continue()
    endif()
    get_target_property(type ${lib} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(members ${lib} INTERFACE_LINK_LIBRARIES)
      pnmci_fuzz_archives(found ${members})
    else()
      list(APPEND found $<TARGET_FILE:${lib}>)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(pnmci_fuzz name)
  cmake_parse_arguments(F "" "DRIVER;SEEDS;REPLAY_COUNT" "INSTRUMENT;LIBS;LINK;COMPILE" ${ARGN})
  # A driver whose every input costs a login (a key derivation of 100,000
  # rounds) replays fewer mutations, so that its test stays within minutes.
  if(NOT F_REPLAY_COUNT)
    set(F_REPLAY_COUNT ${PNMCI_FUZZ_REPLAY_COUNT})
  endif()
  get_filename_component(driver ${F_DRIVER} ABSOLUTE)
  get_filename_component(seeds ${F_SEEDS} ABSOLUTE)
  file(GLOB seed_files ${seeds}/*)

  add_executable(fuzz_${name}_replay ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay_main.cpp ${driver})
  target_include_directories(fuzz_${name}_replay PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(fuzz_${name}_replay PRIVATE ${F_LIBS} Threads::Threads)
  add_test(NAME fuzz_${name}_replay
    COMMAND fuzz_${name}_replay ${F_REPLAY_COUNT} ${seed_files})
  set_tests_properties(fuzz_${name}_replay PROPERTIES LABELS fuzz-replay TIMEOUT 300)

  if(NOT PNMCI_CLANG_LIBFUZZER OR PNMCI_SANITIZE)
    return()
  endif()
  set(instrument)
  foreach(src IN LISTS F_INSTRUMENT)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    list(APPEND instrument ${src})
  endforeach()
  # An interface library (pn_gateway) stands for the archives it links; a
  # library that carries test hooks for its hooked archive.
  set(archives)
  pnmci_fuzz_archives(archives ${F_LIBS})
  # The handoff is below every room that stages files; it links nothing.
  if(TARGET pn_handoff)
    pnmci_fuzz_archives(archives pn_handoff)
  endif()
  # So are the formats, the codecs of the files that cross rooms.
  if(TARGET pn_formats)
    list(APPEND archives $<TARGET_FILE:pn_formats>)
    list(APPEND libs pn_formats)
  endif()
  set(binary ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name})
  add_custom_command(OUTPUT ${binary}
    COMMAND ${PNMCI_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=undefined -DPNMCI_TEST_HOOKS -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/tests
            ${F_COMPILE} ${driver} ${instrument} -Wl,--start-group ${archives} -Wl,--end-group
            ${F_LINK} -lpthread -ldl -o ${binary}
    DEPENDS ${driver} ${instrument} ${archives} ${libs}
            ${CMAKE_SOURCE_DIR}/tests/support/fuzz_world.h ${CMAKE_SOURCE_DIR}/tests/support/gateway_tree.h
    IMPLICIT_DEPENDS CXX ${driver} ${instrument}
    COMMENT "Building the fuzz target ${name} with clang"
    VERBATIM)
  add_custom_target(fuzz_${name} ALL DEPENDS ${binary})
  add_test(NAME fuzz_${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/fuzz_run.sh ${binary} ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name}_corpus
            ${seeds} ${PNMCI_FUZZ_SECONDS})
  set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz;no-sanitize" TIMEOUT 0)
endfunction()
