# Cross-built for Windows with Wine as the emulator: tests (and anything else
# run through the emulator) go through a generated wrapper that gives Wine the
# environment it needs, so that ctest runs the suite as it is.
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 NOTIFY_WINE)
# A Wine prefix is about 700 MB: it goes beside the cross-built Qt, in the
# cache outside any source tree, one per build tree (each runs its own Wine
# server), unless told where.
if(DEFINED ENV{NOTIFY_CACHE})
    set(notify_cache $ENV{NOTIFY_CACHE})
else()
    set(notify_cache /var/cache/notifyservice)
endif()
string(MD5 notify_build_hash "${CMAKE_BINARY_DIR}")
string(SUBSTRING "${notify_build_hash}" 0 12 notify_build_hash)
set(NOTIFY_WINEPREFIX ${notify_cache}/wineprefix-${notify_build_hash} CACHE PATH
    "The Wine prefix the tests run in (created on first use)")

# Where Qt's DLLs are, and MinGW's C++ runtime and thread library.
get_target_property(notify_qtcore_dll ${QT}::Core IMPORTED_LOCATION_RELEASE)
if(NOT notify_qtcore_dll)
    get_target_property(notify_qtcore_dll ${QT}::Core IMPORTED_LOCATION)
endif()
get_filename_component(notify_runtime_dirs "${notify_qtcore_dll}" DIRECTORY)
foreach(dll libstdc++-6.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(dll_dir "${dll_path}" REALPATH)
    get_filename_component(dll_dir "${dll_dir}" DIRECTORY)
    list(APPEND notify_runtime_dirs ${dll_dir})
endforeach()
# As Wine's ;-separated list of Windows paths, which is a CMake list too.
set(NOTIFY_WINEPATH "")
foreach(dir IN LISTS notify_runtime_dirs)
    string(REPLACE "/" "\\" dir "Z:${dir}")
    list(APPEND NOTIFY_WINEPATH "${dir}")
endforeach()
list(REMOVE_DUPLICATES NOTIFY_WINEPATH)

configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR /bin/sh ${CMAKE_BINARY_DIR}/wine-run.sh)
