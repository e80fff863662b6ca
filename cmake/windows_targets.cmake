# What the Windows build holds: the client (a viewer until its desktop services come), its zip, and
# the portable unit tests.
add_subdirectory(src/client)
add_subdirectory(src)
include(cmake/windows_package.cmake)
add_subdirectory(tests)
