# Fails when the static library LIBRARY calls SQLite itself: an undefined sqlite3_ symbol in any of its objects.
# The library is removed then, so that the next build makes it and checks it again instead of taking it as done.
#   cmake -DNM=nm -DLIBRARY=libqcapture.a -P scripts/check_no_sqlite_calls.cmake
execute_process(COMMAND "${NM}" --undefined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${LIBRARY}")
  message(FATAL_ERROR "${NM} cannot read ${LIBRARY}: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]*sqlite3_[^\n]*" calls "${symbols}")
if(calls)
  file(REMOVE "${LIBRARY}")
  string(REPLACE ";" "\n" calls "${calls}")
  message(FATAL_ERROR "${LIBRARY} calls SQLite itself. Reach SQLite files through platform/ado/sqlite "
                      "(embedded_library.h, sqlite_file.h) instead:\n${calls}")
endif()
