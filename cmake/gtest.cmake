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

# One test program: natively each test case is a CTest test; under Wine the
# whole program is one CTest test (a Wine start per case would be slow).
function(lintra_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV;FIXTURES" ${ARGN})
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
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}")
    if(T_FIXTURES)
      set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${T_FIXTURES}")
    endif()
  else()
    # gtest_discover_tests passes its PROPERTIES on as one flat list, which
    # splits list values (several ENV entries); a file included after the
    # discovery sets them on the discovered tests instead.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
    set(_props_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${_props_file}
      "if(${name}_TESTS)\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n"
      "    LABELS [==[${T_LABELS}]==] ENVIRONMENT [==[${T_ENV}]==])\n")
    if(T_FIXTURES)
      file(APPEND ${_props_file}
        "  set_tests_properties(\${${name}_TESTS} PROPERTIES FIXTURES_REQUIRED [==[${T_FIXTURES}]==])\n")
    endif()
    file(APPEND ${_props_file} "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_props_file})
  endif()
endfunction()
