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

# zov_add_export_library(<name> SOURCES <files...> EXPORTS <export@bytes...>): the DLL
# <name>.dll of stdcall exports, built from the sources with its .def file; its exports keep
# their plain names in both builds.
function(zov_add_export_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;EXPORTS" ${ARGN})
  set(def "${CMAKE_CURRENT_BINARY_DIR}/${name}.def")
  zov_write_export_definitions("${def}" ${name}.dll ${arg_EXPORTS})
  add_library(${name} SHARED ${arg_SOURCES} "${def}")
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME "${name}")
  if(ZOV_ARCH STREQUAL "i686")
    target_link_options(${name} PRIVATE -Wl,--kill-at)
  endif()
endfunction()
