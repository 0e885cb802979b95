# How ctest schedules the test rows (read when the tests are configured, and
# again by ctest itself for the rows of an executable, which are only listed
# when the executable has been built).
#
# Two kinds of slot, which test.sh gives ctest in a resource file:
#   cpu     a row that keeps a core busy for much of its time; two of these
#           run on each core, as every row used to.
#   waiter  a row that spends most of its wall time waiting on real time (a
#           time-out it is about, a simulated slow line, a timer): it runs
#           beside the busy rows in a pool of its own and keeps none of them
#           from a core.
# A row is a waiter when a pattern of zen_waiting_rows (TestRows.cmake) listed
# for the build at hand matches its name; every other row is a cpu row. Without a
# resource file (ctest run by hand) the slots are ignored and ctest's -j alone
# decides.
#
# zen_long_rows gives the known long rows their cost (seconds in the build
# named), so that ctest starts them first even without the cost data of an
# earlier run: a long row started last stretches the end of the run.

include(${CMAKE_CURRENT_LIST_DIR}/TestRows.cmake)

# zen_apply_test_rows(NAMES SANITIZE): sets RESOURCE_GROUPS and COST of the
# tests NAMES (a list) of the current folder; SANITIZE is true in the
# sanitizer build.
function(zen_apply_test_rows names sanitize)
  if(sanitize)
    set(build asan)
  else()
    set(build normal)
  endif()
  foreach(name IN LISTS names)
    # The name of a row with a parameter ends in a comment that shows its
    # value ("  # GetParam() = ..."); the patterns match what comes before.
    string(REGEX REPLACE "  # .*$" "" row "${name}")
    set(slot cpu)
    set(rows "${zen_waiting_rows}")
    while(rows)
      list(POP_FRONT rows builds pattern)
      if(builds MATCHES "${build}" AND row MATCHES "${pattern}")
        set(slot waiter)
        break()
      endif()
    endwhile()
    set(cost 0)
    set(rows "${zen_long_rows}")
    while(rows)
      list(POP_FRONT rows pattern normal asan)
      if(row MATCHES "${pattern}")
        set(cost ${${build}})
        break()
      endif()
    endwhile()
    set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS "${slot}:1")
    if(cost GREATER 0)
      set_tests_properties("${name}" PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()
