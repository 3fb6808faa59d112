# Run by ctest (through the include file kr_add_test_suites writes): lists
# the suites of KR_EXE and writes KR_LIST, the ctest commands for them.
execute_process(COMMAND "${KR_EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${KR_EXE} --gtest_list_tests failed (${rc}):\n${errors}")
endif()
string(REPLACE "\n" ";" lines "${listed}")
set(content "")
foreach(line IN LISTS lines)
  # A suite's line starts in the first column and ends with a dot (a
  # parameterised or typed suite's line may carry a comment after it).
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite ${CMAKE_MATCH_1})
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      continue()
    endif()
    set(name "${KR_SHORT}:${suite}")
    string(REPLACE "/" "." file "${suite}")
    set(env "${KR_ENV}")
    if(suite STREQUAL KR_SUITE)
      list(APPEND env ${KR_SUITE_ENV})
    endif()
    string(APPEND content
      "add_test([=[${name}]=] \"${KR_EXE}\" [=[--gtest_filter=${suite}.*]=] [=[--gtest_output=xml:${KR_RESULTS}/${file}.xml]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES ENVIRONMENT \"${env}\"")
    if(KR_LABELS)
      string(APPEND content " LABELS [=[${KR_LABELS}]=]")
    endif()
    string(APPEND content ")\n")
  endif()
endforeach()
# Written under a name of its own and renamed into place: the browser
# checks' ctest and the test programs' ctest start together and may both
# list a program that was just built; neither may read the other's half
# written list.
string(RANDOM LENGTH 12 own)
file(WRITE "${KR_LIST}.${own}" "${content}")
file(RENAME "${KR_LIST}.${own}" "${KR_LIST}")
