# Precompiled headers. Parsing the Qt headers is about half of what a
# translation unit costs, so every library, program and test reuses one of two
# precompiled headers instead of parsing them again: the libraries' (Qt and the
# standard library) or the tests' (the same plus GoogleTest). Included last from
# the top-level CMakeLists, once every target exists.

function(zen_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    zen_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

option(ZEN_PCH "Build with precompiled headers" ON)
if(ZEN_PCH)
  target_precompile_headers(zen_platform PRIVATE ${CMAKE_SOURCE_DIR}/cmake/ZenPch.h)
  if(TARGET zen_testsupport)
    target_precompile_headers(zen_testsupport PRIVATE ${CMAKE_SOURCE_DIR}/cmake/ZenPch.h <gtest/gtest.h>)
  endif()
  zen_collect_targets(${CMAKE_SOURCE_DIR} all_targets)
  foreach(t IN LISTS all_targets)
    if(t STREQUAL zen_platform OR t STREQUAL zen_testsupport)
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE|OBJECT_LIBRARY)$")
      continue()
    endif()
    # A target compiled with options of its own (the libFuzzer targets) cannot
    # take a header precompiled without them.
    get_target_property(opts ${t} COMPILE_OPTIONS)
    if(opts AND NOT opts STREQUAL "opts-NOTFOUND")
      continue()
    endif()
    get_target_property(src_dir ${t} SOURCE_DIR)
    if(TARGET zen_testsupport AND src_dir MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
      target_precompile_headers(${t} REUSE_FROM zen_testsupport)
    else()
      target_precompile_headers(${t} REUSE_FROM zen_platform)
    endif()
  endforeach()
endif()
