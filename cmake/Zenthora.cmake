# zen_library(NAME DEPS...): a static library of every source in the
# current folder and its sub-folders; DEPS are linked publicly.
function(zen_library name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# zen_test(NAME SOURCES... LIBS ...): a group of GoogleTest sources whose tests
# are listed for ctest one by one. NAME is an object library, so it takes
# target settings (definitions, include folders, dependencies) as before; the
# groups of one tests/ folder are linked into one executable, bin/tests_<folder>
# (one link instead of one per group). A source that several groups of a
# folder list (a fixture) is compiled once, with the settings of the first.
# Libraries go in LIBS, which reach the executable; a new test file goes in
# a SOURCES list, a new group or folder needs nothing else.
function(zen_test name)
  cmake_parse_arguments(ZT "" "" "SOURCES;LIBS" ${ARGN})
  get_directory_property(claimed ZEN_TEST_SOURCES)
  set(srcs)
  foreach(src IN LISTS ZT_SOURCES)
    get_filename_component(path ${src} ABSOLUTE)
    if(NOT path IN_LIST claimed)
      list(APPEND srcs ${path})
      list(APPEND claimed ${path})
    endif()
  endforeach()
  set_directory_properties(PROPERTIES ZEN_TEST_SOURCES "${claimed}")
  add_library(${name} OBJECT ${srcs})
  target_link_libraries(${name} PUBLIC zen_testsupport ${ZT_LIBS} GTest::gtest GTest::gmock)
  get_directory_property(groups ZEN_TEST_GROUPS)
  if(NOT groups)
    cmake_language(DEFER CALL zen_test_executable)
  endif()
  set_property(DIRECTORY APPEND PROPERTY ZEN_TEST_GROUPS ${name})
endfunction()

# Links the folder's groups once its CMakeLists is read (deferred by zen_test).
function(zen_test_executable)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(exe tests_${folder})
  get_directory_property(groups ZEN_TEST_GROUPS)
  add_executable(${exe})
  set_target_properties(${exe} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${exe} PRIVATE ${groups})
  gtest_discover_tests(${exe}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    DISCOVERY_TIMEOUT 60)
  zen_test_rows(${exe})
endfunction()

# zen_test_rows([EXECUTABLES...]): gives the tests of the current folder their
# slot and cost (cmake/TestRows.cmake): those added with add_test so far at
# once, and those that ctest discovers in EXECUTABLES each time it lists them.
# Called last in a tests folder (for the folders of zen_test, by
# zen_test_executable).
include(${CMAKE_CURRENT_LIST_DIR}/ZenTestRows.cmake)
function(zen_test_rows)
  get_directory_property(added TESTS)
  zen_apply_test_rows("${added}" "${ZEN_SANITIZE}")
  foreach(exe IN LISTS ARGN)
    # Included by ctest after the executable's own list (TEST_INCLUDE_FILES
    # are read in order), which sets <exe>_TESTS to the names it discovered.
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${exe}_rows.cmake)
    file(GENERATE OUTPUT ${script} CONTENT
      "include(\"${CMAKE_SOURCE_DIR}/cmake/ZenTestRows.cmake\")\nzen_apply_test_rows(\"\${${exe}_TESTS}\" \"${ZEN_SANITIZE}\")\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endforeach()
endfunction()
