# Installs the build into a fresh prefix, builds examples/standalone against
# the installed package config, and runs the installed notify-host: once with
# its own plugins folder, once with the new plugin beside the service.
# Run with -DBUILD_DIR= -DSOURCE_DIR= -DWORK_DIR= -DLIBDIR= -P package.cmake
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
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/standalone -B ${WORK_DIR}/build
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The installed host finds the installed plugins and runs the example.
run(${prefix}/bin/notify-host)
file(READ ${SOURCE_DIR}/examples/example.output example)
expect("installed example" "${out}" "${example}")

file(MAKE_DIRECTORY ${WORK_DIR}/plugins)
file(COPY ${prefix}/${LIBDIR}/NotifyService/plugins/libNotifyServicePlugin.so
          ${WORK_DIR}/build/libHelloPlugin.so
     DESTINATION ${WORK_DIR}/plugins)
file(WRITE ${WORK_DIR}/hello.scenario "plugins\nsend Hello 1 2 3\n")
run(${prefix}/bin/notify-host --plugins ${WORK_DIR}/plugins ${WORK_DIR}/hello.scenario)
expect("standalone plugin" "${out}"
       "plugins -> Hello NotifyPlugin\n[Hello] got 1 (2, 3)\nsend Hello 1 2 3 -> 42\n")
expect("standard error" "${err}" "")
