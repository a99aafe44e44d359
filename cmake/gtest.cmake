# GoogleTest: the system package natively; built from Debian's source package
# (/usr/src/googletest) for the MinGW cross-build.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest 1.12 defines the GTest:: names itself.
  foreach(_lib gtest gtest_main gmock)
    if(NOT TARGET GTest::${_lib})
      add_library(GTest::${_lib} ALIAS ${_lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# The time-outs by kind of test, so that a fault that loops ends the run with
# a failure instead of holding it: a test case of a native test program (the
# slowest take seconds alone, many times that under the sanitizers on a
# machine busy with other builds; the load runs of the reliability suite set
# their own), a whole test program under Wine (every case in one Wine start),
# and the scripts and fixtures that set none of their own.
set(LINTRA_CASE_TIMEOUT 300)
set(LINTRA_WINE_PROGRAM_TIMEOUT 600)
set(LINTRA_SCRIPT_TIMEOUT 300)

# One test program: natively each test case is a CTest test; under Wine the
# whole program is one CTest test (a Wine start per case would be slow).
# LABELS are required; TIMEOUT overrides the kind's default.
function(lintra_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV;FIXTURES" ${ARGN})
  if(NOT T_LABELS)
    message(FATAL_ERROR "lintra_test(${name}) names no LABELS")
  endif()
  add_executable(${name} ${T_SOURCES})
  lintra_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set(_tests ${name})
    # Tests that print name the private CUPS scheduler in their ENV; wine-run.sh
    # runs them in a Wine prefix of that scheduler's own, whose server and
    # Wine processes are started with it. The others must not name it: Wine
    # loads its printer list once per session, and a program that loaded it
    # while the scheduler was down would hide the queues from the rest.
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT ${LINTRA_WINE_PROGRAM_TIMEOUT})
    endif()
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}"
                         TIMEOUT ${T_TIMEOUT})
    if(T_FIXTURES)
      set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
    endif()
    # Two programs that print at the same time in that one prefix lose
    # documents inside Wine: with a fresh session, a 5002-byte document whose
    # WritePrinter and EndDocPrinter both report success reached the
    # scheduler as its first 4096 bytes, or not at all. The programs that
    # print there take turns.
    if("cups" IN_LIST T_FIXTURES)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_cups_prefix)
    endif()
  else()
    # gtest_discover_tests passes its PROPERTIES on as one flat list, which
    # splits list values (several ENV entries); a file included after the
    # discovery sets them on the discovered tests instead.
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT ${LINTRA_CASE_TIMEOUT})
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
    set(_props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${_props_file}
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
      "    LABELS [==[${T_LABELS}]==] ENVIRONMENT [==[${T_ENV}]==] TIMEOUT ${T_TIMEOUT})\n")
    if(T_FIXTURES)
      file(APPEND ${_props_file}
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES FIXTURES_REQUIRED [==[${T_FIXTURES}]==])\n")
    endif()
    file(APPEND ${_props_file} "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props_file})
  endif()
endfunction()

# Called first in every folder of tests/: at the end of the folder, every
# test made there must carry a label, and gets the scripts' time-out unless
# it sets one of its own. (Test properties can be read and set only in the
# folder that made the test.)
macro(lintra_test_folder)
  cmake_language(DEFER CALL lintra_check_tests)
endmacro()
function(lintra_check_tests)
  get_property(_tests DIRECTORY PROPERTY TESTS)
  foreach(_test IN LISTS _tests)
    get_test_property(${_test} LABELS _labels)
    if(NOT _labels)
      message(FATAL_ERROR "the test ${_test} carries no label")
    endif()
    get_test_property(${_test} TIMEOUT _timeout)
    if(NOT _timeout)
      set_tests_properties(${_test} PROPERTIES TIMEOUT ${LINTRA_SCRIPT_TIMEOUT})
    endif()
  endforeach()
endfunction()
