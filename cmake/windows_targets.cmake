# What the Windows build holds: the client, its zip, the portable unit tests and the tests of its
# desktop services, the programs the Linux build's Wine tests run, and with ZUVA_BUILD_BENCHMARKS the
# capture benchmark and the benchmark of the Windows picture display.
add_subdirectory(src/client)
add_subdirectory(src)
include(cmake/windows_package.cmake)
add_subdirectory(tests)
if(ZUVA_BUILD_BENCHMARKS)
  add_subdirectory(bench)
endif()
