# The programs with test hooks, for the tests that run them as processes
# with the fault and kill settings in their environment (the fault sweep and
# the crash campaign, tools/crash_test.sh):
#   test-dist/  a delivery directory as dist/ is, with PNMCI.EXE and
#               PNMCI.OVL built with the hooks, and copies of the engine
#               modules and the help file (which carry none)
#   test-bin/   pnmci and pnconfig, links into test-dist/
# Nothing here is installed or packaged; build/bin and build/dist stay free
# of hooks (tests/packaging/no_test_hooks.sh checks it).
set(PNMCI_TEST_DIST_DIR ${CMAKE_BINARY_DIR}/test-dist)
set(PNMCI_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/test-bin)
file(MAKE_DIRECTORY ${PNMCI_TEST_DIST_DIR} ${PNMCI_TEST_BIN_DIR})

add_executable(pnmci_hooked ${CMAKE_SOURCE_DIR}/gateway/startup/main.cpp)
target_link_libraries(pnmci_hooked PRIVATE pn_gateway)
add_executable(pnconfig_hooked ${CMAKE_SOURCE_DIR}/config/main.cpp)
target_link_libraries(pnconfig_hooked PRIVATE pn_configlib)
set_target_properties(pnmci_hooked PROPERTIES OUTPUT_NAME PNMCI SUFFIX .EXE)
set_target_properties(pnconfig_hooked PROPERTIES OUTPUT_NAME PNMCI SUFFIX .OVL)
set_target_properties(pnmci_hooked pnconfig_hooked PROPERTIES
  PNMCI_TEST_HOOKS ON RUNTIME_OUTPUT_DIRECTORY ${PNMCI_TEST_DIST_DIR})

# The rest of the delivery directory, copied whenever it changes (the
# installation copies from beside PNMCI.EXE and refuses symbolic links).
set(copied $<TARGET_FILE:pn_engine> ${PNMCI_DIST_DIR}/PNMCI.HLP)
set(copy_depends pn_engine pnconfig_help)
if(TARGET pn_inet)
  list(APPEND copied $<TARGET_FILE:pn_inet>)
  list(APPEND copy_depends pn_inet)
endif()
add_custom_target(test_dist ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${copied} ${PNMCI_TEST_DIST_DIR}/
  COMMAND ${CMAKE_COMMAND} -E create_symlink ../test-dist/PNMCI.EXE ${PNMCI_TEST_BIN_DIR}/pnmci
  COMMAND ${CMAKE_COMMAND} -E create_symlink ../test-dist/PNMCI.OVL ${PNMCI_TEST_BIN_DIR}/pnconfig
  VERBATIM)
add_dependencies(test_dist ${copy_depends} pnmci_hooked pnconfig_hooked)
