# Installs the build into a fresh prefix and follows a plugin author's path
# with only the installed files: builds the installed examples/standalone
# against the package config, runs its test (the installed notify-host as
# NotifyService::notify-host) and installs it into NotifyService_PLUGINS_DIR.
# Run with -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -P package.cmake; a cross
# build adds -DTOOLCHAIN= -DCROSS_PREFIX_PATH= -DQT_HOST_PATH=
# -DQT_HOST_PATH_CMAKE_DIR= -DEMULATOR= -DEXE_SUFFIX= (lists joined with |).
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${ARGN}\nfailed (${result}):\n${out}\n${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
    set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${what}: got\n${actual}\nexpected\n${expected}")
    endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
string(REPLACE "|" ";" emulator "${EMULATOR}")
set(host ${emulator} ${prefix}/bin/notify-host${EXE_SUFFIX})
set(configure_args -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
if(TOOLCHAIN)
    # Lists are given through an initial cache, whole.
    string(REPLACE "|" ";" cross_prefix_path "${CROSS_PREFIX_PATH}")
    file(WRITE ${WORK_DIR}/cross.cmake
         "set(CMAKE_PREFIX_PATH \"${prefix};${cross_prefix_path}\" CACHE STRING \"\")\n"
         "set(CMAKE_CROSSCOMPILING_EMULATOR \"${emulator}\" CACHE STRING \"\")\n")
    set(configure_args -C ${WORK_DIR}/cross.cmake -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DQT_HOST_PATH=${QT_HOST_PATH}
        -DQT_HOST_PATH_CMAKE_DIR=${QT_HOST_PATH_CMAKE_DIR})
endif()
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB doc_dir ${prefix}/share/doc/*)
set(standalone ${doc_dir}/examples/standalone)

# The plugin guide's CMake snippet is the standalone project's file, whole.
file(READ ${doc_dir}/docs/plugin-guide.md guide)
file(READ ${standalone}/CMakeLists.txt snippet)
string(FIND "${guide}" "```cmake\n${snippet}```" at)
if(at LESS 0)
    message(FATAL_ERROR "docs/plugin-guide.md does not show examples/standalone/CMakeLists.txt as it is")
endif()

run(${CMAKE_COMMAND} -S ${standalone} -B ${WORK_DIR}/build ${configure_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/build ${CMAKE_CTEST_COMMAND} --output-on-failure)

# The installed host finds the installed plugins and runs the example.
run(${host})
string(REPLACE "\r\n" "\n" out "${out}")
file(READ ${SOURCE_DIR}/examples/example.output example)
expect("installed example" "${out}" "${example}")

# Installed into the plugins folder, the plugin is one of the host's own.
run(${CMAKE_COMMAND} --install ${WORK_DIR}/build)
run(${host} --strict ${standalone}/hello.scenario)
string(REPLACE "\r\n" "\n" out "${out}")
string(FIND "${out}" "[Hello] got 1 (2, 3)\nsend Hello 1 2 3 -> 42\n" at)
if(at LESS 0)
    message(FATAL_ERROR "installed plugin: got\n${out}")
endif()
expect("standard error" "${err}" "")
