# The libraries of the Windows cross build (cmake/mingw-w64-x86_64.cmake), all from the prefix that
# scripts/windows/build-deps fills: Boost's headers (linked there from Debian's), OpenSSL,
# libjpeg-turbo, utf8proc and GoogleTest, all static, and Tcl/Tk as DLLs with their script libraries.
if(NOT ZUVA_WINDOWS_DEPS)
  message(FATAL_ERROR "ZUVA_WINDOWS_DEPS must name the prefix of scripts/windows/build-deps")
endif()

# Windows 10 APIs; no min/max macros and no winsock 1 from <windows.h>; mingw-w64's localtime_r;
# Windows' error messages in UTF-8 (through FormatMessageW), as all text is here, not the ANSI code page.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS=200112L
                        BOOST_SYSTEM_USE_UTF8)

find_package(Threads REQUIRED)
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED CONFIG)

# Under the names the Linux build gets from pkg-config and FindTCL.
function(zuva_static_library target library header)
  find_library(ZUVA_${target}_LIBRARY ${library} REQUIRED)
  find_path(ZUVA_${target}_INCLUDE_DIR ${header} REQUIRED)
  add_library(PkgConfig::${target} STATIC IMPORTED)
  set_target_properties(PkgConfig::${target} PROPERTIES IMPORTED_LOCATION ${ZUVA_${target}_LIBRARY}
                                                         INTERFACE_INCLUDE_DIRECTORIES ${ZUVA_${target}_INCLUDE_DIR})
endfunction()
zuva_static_library(TURBOJPEG libturbojpeg.a turbojpeg.h)
zuva_static_library(UTF8PROC libutf8proc.a utf8proc.h)
# utf8proc's header marks its functions as DLL imports unless told the library is static.
set_target_properties(PkgConfig::UTF8PROC PROPERTIES INTERFACE_COMPILE_DEFINITIONS UTF8PROC_STATIC)
find_path(TCL_INCLUDE_PATH tcl.h REQUIRED)
set(TK_INCLUDE_PATH ${TCL_INCLUDE_PATH})
find_library(TCL_LIBRARY libtcl86.dll.a REQUIRED)
find_library(TK_LIBRARY libtk86.dll.a REQUIRED)

find_path(ZUVA_BOOST_INCLUDE_DIR boost/version.hpp REQUIRED)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${ZUVA_BOOST_INCLUDE_DIR})
# Asio's pipes name themselves with BCryptGenRandom.
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock bcrypt)

# Debian's Boost.JSON library is built for Linux: here it is compiled from its headers, once.
add_library(zuva_boost_json STATIC ${CMAKE_SOURCE_DIR}/src/shared/boost_json_win.cpp)
target_link_libraries(zuva_boost_json PUBLIC Boost::headers)
add_library(Boost::json ALIAS zuva_boost_json)

# The test programs run under Wine, each in a fresh prefix on a private Xvfb, with Tcl/Tk's DLLs.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/windows/wine-run --path ${ZUVA_WINDOWS_DEPS}/bin)
