# Run after a test program is linked (cmake -P): lists its GoogleTest
# suites and writes CTEST_FILE with one CTest test per suite, named
# <folder>/<suite>, which runs every case of the suite in one process.
#
# One process per suite instead of one per case: a sanitized test program
# takes about 0.3 CPU-seconds to start and to check for leaks at its end,
# more than most cases take to run; with a process per case the suite spent
# half its time starting programs.
#
# Variables: TEST_EXECUTABLE, TEST_FOLDER, TEST_WORKING_DIR, CTEST_FILE,
# TEST_PATH (the PATH the cases run with), and TEST_ONLY_THREADS: when ON
# (the ThreadSanitizer tree), only the cases with "threads" in their suite's
# or their own name are registered, one test per suite that has any.

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 120
  OUTPUT_VARIABLE output
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${output}")
endif()

# Suites and their numbers of cases, in the program's order.
string(REPLACE ";" "\\;" output "${output}")
string(REPLACE "\n" ";" lines "${output}")
set(suites "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
    set(cases_${suite} 0)
    set(enabled_${suite} 0)
    set(threads_${suite} 0)
  elseif(line MATCHES "^  ([A-Za-z0-9_/]+)" AND DEFINED suite)
    math(EXPR cases_${suite} "${cases_${suite}} + 1")
    set(case "${CMAKE_MATCH_1}")
    if(NOT case MATCHES "^DISABLED_")
      math(EXPR enabled_${suite} "${enabled_${suite}} + 1")
      if(case MATCHES "threads" OR suite MATCHES "threads")
        math(EXPR threads_${suite} "${threads_${suite}} + 1")
      endif()
    endif()
  endif()
endforeach()

set(script "")
foreach(suite IN LISTS suites)
  set(name "${TEST_FOLDER}/${suite}")
  set(filter "${suite}.*")
  if(TEST_ONLY_THREADS)
    if(threads_${suite} EQUAL 0 OR suite MATCHES "^DISABLED_")
      continue()
    endif()
    if(NOT suite MATCHES "threads")
      set(filter "${suite}.*threads*")
    endif()
  endif()
  # The time-out of a case (300 s) for the first case, a minute for each
  # further one: a hung case still ends its suite.
  math(EXPR timeout "300 + 60 * (${cases_${suite}} - 1)")
  string(APPEND script
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " TIMEOUT ${timeout} ENVIRONMENT [==[PATH=${TEST_PATH}]==]"
    # A suite whose cases all skipped (a peer or test vectors missing) shows
    # as skipped; the programs' main says so only when nothing failed.
    " SKIP_REGULAR_EXPRESSION [==[every case of this run was skipped]==]")
  if(enabled_${suite} EQUAL 0 OR suite MATCHES "^DISABLED_")
    string(APPEND script " DISABLED TRUE")
  endif()
  string(APPEND script ")\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
