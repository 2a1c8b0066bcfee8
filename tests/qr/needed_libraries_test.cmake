# cmake -DREADELF=... -DPROGRAMS=a|b|... -DFORBIDDEN=regex -P needed_libraries_test.cmake
# Fails when one of PROGRAMS links a library whose name matches FORBIDDEN
# itself: its NEEDED entries, not those of the libraries it loads (Debian's Qt
# Core brings ICU along, which is Qt's business).
string(REPLACE "|" ";" programs "${PROGRAMS}")
if(NOT programs)
  message(FATAL_ERROR "no programs to check")
endif()
foreach(program IN LISTS programs)
  execute_process(COMMAND ${READELF} -d ${program} OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${program} failed")
  endif()
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
  foreach(entry IN LISTS needed)
    if(entry MATCHES "${FORBIDDEN}")
      message(FATAL_ERROR "${program} links ${CMAKE_MATCH_0}: ${entry}")
    endif()
  endforeach()
  list(LENGTH needed count)
  message(STATUS "${program}: ${count} NEEDED entries, none matches ${FORBIDDEN}")
endforeach()
