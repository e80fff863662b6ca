# Installs BUILD_DIR into an emptied PREFIX and checks that every installed file is in place.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file bin/zuva-remote bin/zuva-relay libexec/zuva-remote/zuva-remote libexec/zuva-remote/logo.png
             libexec/zuva-remote/icon.ico share/applications/zuva-remote.desktop
             share/icons/hicolor/256x256/apps/zuva-remote.png lib/systemd/system/zuva-relay.service)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
if(NOT IS_SYMLINK ${PREFIX}/bin/zuva-remote)
  message(FATAL_ERROR "bin/zuva-remote is not a link to the client's folder")
endif()
