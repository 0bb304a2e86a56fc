# Appends the language text file TEXT to the linked library DLL (cmake -P).
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${DLL}" "${TEXT}"
                OUTPUT_FILE "${DLL}.tmp" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE "${DLL}.tmp")
  message(FATAL_ERROR "cannot append ${TEXT} to ${DLL}")
endif()
file(RENAME "${DLL}.tmp" "${DLL}")
