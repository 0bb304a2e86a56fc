# Delay imports of system DLLs: the image does not name the DLL in its import table, and the
# first call of one of its functions loads it (through the engine's system-folder hook, see
# platform/win/SystemLibraries.h).
#
# zov_delay_import(<name>) makes the interface library <name>_delay from MinGW's import
# library lib<name>.a: every function it imports becomes a delay import of <name>.dll, so a
# new call needs no list kept by hand.
function(zov_delay_import name)
  find_library(zov_import_${name} NAMES "lib${name}.a" REQUIRED NO_CACHE)
  execute_process(COMMAND "${CMAKE_NM}" "${zov_import_${name}}" OUTPUT_VARIABLE symbols
                  COMMAND_ERROR_IS_FATAL ANY)
  # On i686 the import symbols carry the leading underscore and the stdcall bytes; the
  # exports keep them in the definition file and lose them in the import names (-k).
  if(ZOV_ARCH STREQUAL "i686")
    set(pattern " I __imp__([A-Za-z0-9_]+(@[0-9]+)?)\n")
    set(kill -k)
  else()
    set(pattern " I __imp_([A-Za-z0-9_]+)\n")
    set(kill "")
  endif()
  string(REGEX MATCHALL "${pattern}" lines "${symbols}")
  set(def "LIBRARY \"${name}.dll\"\nEXPORTS\n")
  set(seen "")
  foreach(line ${lines})
    string(REGEX REPLACE "${pattern}" "\\1" export "${line}")
    if(NOT export IN_LIST seen)
      list(APPEND seen "${export}")
      string(APPEND def "  ${export}\n")
    endif()
  endforeach()
  if(NOT seen)
    message(FATAL_ERROR "No imports found in ${zov_import_${name}}")
  endif()
  set(def_file "${CMAKE_BINARY_DIR}/delay/${name}.def")
  file(WRITE "${def_file}" "${def}")
  set(lib "${CMAKE_BINARY_DIR}/lib/lib${name}_delay.a")
  add_custom_command(OUTPUT "${lib}"
    COMMAND "${CMAKE_DLLTOOL}" ${kill} -d "${def_file}" -D "${name}.dll" -y "${lib}"
    DEPENDS "${def_file}"
    COMMENT "Delay imports of ${name}.dll")
  add_custom_target(${name}_delaylib DEPENDS "${lib}")
  add_library(${name}_delay INTERFACE)
  add_dependencies(${name}_delay ${name}_delaylib)
  target_link_libraries(${name}_delay INTERFACE "${lib}")
endfunction()
