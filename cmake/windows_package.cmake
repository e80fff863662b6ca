# build-windows/zuva-remote-windows.zip: a folder zuva-remote/ to unzip and run, laid out as Tcl
# expects (it finds its script libraries in ../lib beside the directory of its DLL):
#   bin/  zuva-remote.exe (stripped), tcl86.dll, tk86.dll, zlib1.dll, logo.png, icon.ico
#   lib/  tcl8.6/ and tk8.6/ (without Tk's demos)
set(ZUVA_WINDOWS_DLLS ${ZUVA_WINDOWS_DEPS}/bin/tcl86.dll ${ZUVA_WINDOWS_DEPS}/bin/tk86.dll
                      ${ZUVA_WINDOWS_DEPS}/bin/zlib1.dll)
set(ZUVA_WINDOWS_ASSETS ${CMAKE_SOURCE_DIR}/assets/logo.png ${CMAKE_SOURCE_DIR}/assets/icon.ico)
if(NOT CMAKE_STRIP)
  message(FATAL_ERROR "The Windows package needs the toolchain's strip")
endif()

set(folder ${CMAKE_BINARY_DIR}/package/zuva-remote)
set(stamp ${CMAKE_BINARY_DIR}/package/zuva-remote.stamp)
add_custom_command(OUTPUT ${stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}/bin ${folder}/lib
  COMMAND ${CMAKE_COMMAND} -E copy ${ZUVA_WINDOWS_DLLS} ${ZUVA_WINDOWS_ASSETS} ${folder}/bin
  COMMAND ${CMAKE_STRIP} -o ${folder}/bin/zuva-remote.exe $<TARGET_FILE:zuva-remote>
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZUVA_WINDOWS_DEPS}/lib/tcl8.6 ${folder}/lib/tcl8.6
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ZUVA_WINDOWS_DEPS}/lib/tk8.6 ${folder}/lib/tk8.6
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}/lib/tk8.6/demos
  COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
  DEPENDS zuva-remote ${ZUVA_WINDOWS_DLLS} ${ZUVA_WINDOWS_ASSETS}
  VERBATIM)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/zuva-remote-windows.zip
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/zuva-remote-windows.zip
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/zuva-remote-windows.zip --format=zip zuva-remote
  DEPENDS ${stamp}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/package
  VERBATIM)
add_custom_target(zuva_remote_zip ALL DEPENDS ${CMAKE_BINARY_DIR}/zuva-remote-windows.zip)
