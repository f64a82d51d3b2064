# SPDX-License-Identifier: GPL-3.0-or-later
# Run after a test program is built: lists its GoogleTest suites and writes one
# ctest entry per suite, so that ctest runs the suites in parallel and a hang
# costs one suite's timeout. Inputs: EXE, NAME, OUT, PROPS (a file holding the
# set_tests_properties arguments shared by every suite).
execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${EXE} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed: ${status}")
endif()
file(READ ${PROPS} props)
set(script "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suites start in column 0 and end with a dot; the tests under them are indented.
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(suite ${CMAKE_MATCH_1})
    string(REPLACE "/" "_" id "${suite}")
    string(APPEND script "add_test([=[${NAME}.${id}]=] [=[${EXE}]=] [=[--gtest_filter=${suite}.*]=])\n"
                         "set_tests_properties([=[${NAME}.${id}]=] PROPERTIES ${props})\n")
  endif()
endforeach()
file(WRITE ${OUT} "${script}")
