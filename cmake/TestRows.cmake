# The rows ctest schedules apart (see ZenTestRows.cmake).

# Rows that mostly wait: the builds they wait in (normal, asan or both) and a
# pattern of their names.
set(zen_waiting_rows
)

# Known long rows: a pattern of their names and their seconds in the normal and
# the sanitizer build.
set(zen_long_rows
)
