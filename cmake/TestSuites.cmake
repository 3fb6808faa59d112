# kr_add_test_suites(<target> [LABELS <labels>...] [ENVIRONMENT <vars>...]
#                    [SUITE <Suite> SUITE_ENVIRONMENT <vars>...])
# Registers a GoogleTest program with ctest as one test per test suite
# ("<program>:<Suite>", run with --gtest_filter=<Suite>.*) instead of one
# process per case: each case costs a process start that loads every
# instrumented library, and most suites share their setup. Each run writes
# its cases' results to test-results/<program>/<Suite>.xml in the build
# folder, which scripts/test-summary.py reads back case by case; a failing
# case is named in the suite's output.
#
# SUITE_ENVIRONMENT is added to the environment of the one suite SUITE.
#
# The suites are listed when ctest starts, and again only when the program
# (or these settings) is newer than the list, so a build that adds a suite
# needs no new configure.
set(KR_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSuitesList.cmake)

function(kr_add_test_suites target)
  cmake_parse_arguments(S "" "SUITE" "LABELS;ENVIRONMENT;SUITE_ENVIRONMENT" ${ARGN})
  string(REGEX REPLACE "^kr_(.*)_tests$" "\\1" short ${target})
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(GENERATE OUTPUT ${include_file} CONTENT
"set(KR_EXE \"$<TARGET_FILE:${target}>\")
set(KR_LIST \"${list_file}\")
set(KR_SHORT \"${short}\")
set(KR_RESULTS \"${CMAKE_BINARY_DIR}/test-results/${short}\")
set(KR_LABELS \"${S_LABELS}\")
set(KR_ENV \"${S_ENVIRONMENT}\")
set(KR_SUITE \"${S_SUITE}\")
set(KR_SUITE_ENV \"${S_SUITE_ENVIRONMENT}\")
if(EXISTS \"\${KR_EXE}\")
  if(NOT EXISTS \"\${KR_LIST}\" OR \"\${KR_EXE}\" IS_NEWER_THAN \"\${KR_LIST}\" OR
     \"\${CMAKE_CURRENT_LIST_FILE}\" IS_NEWER_THAN \"\${KR_LIST}\")
    include(\"${KR_TEST_SUITES_SCRIPT}\")
  endif()
  include(\"\${KR_LIST}\")
else()
  add_test(${short}:NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
