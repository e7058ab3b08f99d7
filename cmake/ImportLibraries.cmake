cmake_minimum_required(VERSION 3.25)
# Run after the DLL's link (cmake -P): the import libraries that map the decorated __stdcall names a caller's
# compiler asks for (_duzAvivPacketCreate@4) to the plain names the DLL exports. The linker's own import library
# knows only the plain names, so the mingw one is made again from every export, the C interface's lines taken from
# its .def; the MSVC one holds the C interface alone, as only C names mean the same to every compiler.
# Variables: EXPORTS_DEF (all exports, as the linker wrote them), INTERFACE_DEF, DLL_NAME, MINGW_DLLTOOL,
# MSVC_DLLTOOL, MINGW_LIBRARY, MSVC_LIBRARY, WORK_DIRECTORY.
file(STRINGS ${INTERFACE_DEF} interface_lines REGEX "^[ \t]+duzAviv[A-Za-z0-9]*@[0-9]+")
set(interface_names)
foreach(line IN LISTS interface_lines)
  string(REGEX REPLACE "^[ \t]+(duzAviv[A-Za-z0-9]*)@.*" "\\1" name "${line}")
  list(APPEND interface_names ${name})
endforeach()
file(STRINGS ${EXPORTS_DEF} export_lines)
set(merged "LIBRARY ${DLL_NAME}\nEXPORTS\n")
foreach(line IN LISTS export_lines)
  string(REGEX REPLACE "^[ \t]+([^ \t@]+).*" "\\1" name "${line}")
  if(line MATCHES "^[ \t]" AND NOT name IN_LIST interface_names)
    string(APPEND merged "${line}\n")
  endif()
endforeach()
foreach(line IN LISTS interface_lines)
  string(APPEND merged "${line}\n")
endforeach()
set(merged_def ${WORK_DIRECTORY}/duzAviv.all.def)
file(WRITE ${merged_def} "${merged}")

execute_process(COMMAND ${MINGW_DLLTOOL} --kill-at --input-def ${merged_def} --dllname ${DLL_NAME}
                        --output-lib ${MINGW_LIBRARY}
                RESULT_VARIABLE mingw_result)
if(NOT mingw_result EQUAL 0)
  message(FATAL_ERROR "the import library ${MINGW_LIBRARY} could not be made")
endif()
if(MSVC_DLLTOOL)
  execute_process(COMMAND ${MSVC_DLLTOOL} -m i386 -k -d ${INTERFACE_DEF} -D ${DLL_NAME} -l ${MSVC_LIBRARY}
                  RESULT_VARIABLE msvc_result)
  if(NOT msvc_result EQUAL 0)
    message(FATAL_ERROR "the MSVC import library ${MSVC_LIBRARY} could not be made")
  endif()
endif()
