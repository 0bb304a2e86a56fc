# A .def file for a DLL of stdcall exports: the 32-bit build lists the decorated names (the
# linker's --kill-at then exports them plain), the 64-bit build the plain names.
function(zov_write_export_definitions file library)
  set(def "LIBRARY \"${library}\"\nEXPORTS\n")
  foreach(e ${ARGN})
    if(ZOV_ARCH STREQUAL "i686")
      string(APPEND def "  ${e}\n")
    else()
      string(REGEX REPLACE "@[0-9]+$" "" plain "${e}")
      string(APPEND def "  ${plain}\n")
    endif()
  endforeach()
  file(WRITE "${file}" "${def}")
endfunction()
