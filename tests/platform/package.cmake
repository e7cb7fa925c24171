# Installs the build into a fresh prefix and follows a plugin author's path
# with only the installed files: builds the installed examples/standalone
# against the package config by the plugin guide's commands, runs its test
# (the installed notify-host as NotifyService::notify-host) and installs it
# into the prefix's plugins folder. Then a host application of its own
# (tests/platform/consumer) links the installed libcore and runs.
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

# Every link of the installed docs to a file of their own reaches an
# installed file.
file(GLOB_RECURSE doc_pages ${doc_dir}/*.md)
foreach(page IN LISTS doc_pages)
    file(READ ${page} text)
    get_filename_component(page_dir ${page} DIRECTORY)
    # A bracket in a list's item would join it to the next.
    string(REPLACE "](" "<link>(" text "${text}")
    string(REGEX MATCHALL "<link>\\([^)]+\\)" links "${text}")
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^<link>\\(([^)#]*).*$" "\\1" target "${link}")
        # Code in the pages holds "](" too (lambdas): a link names a path.
        if(target STREQUAL "" OR target MATCHES "^[a-z]+:" OR target MATCHES " "
           OR NOT target MATCHES "[./]")
            continue()
        endif()
        if(NOT EXISTS ${page_dir}/${target})
            message(FATAL_ERROR "${page} links to ${target}, which is not installed")
        endif()
    endforeach()
endforeach()

# The plugin guide's CMake snippet is the standalone project's file, whole.
file(READ ${doc_dir}/docs/plugin-guide.md guide)
file(READ ${standalone}/CMakeLists.txt snippet)
string(FIND "${guide}" "```cmake\n${snippet}```" at)
if(at LESS 0)
    message(FATAL_ERROR "docs/plugin-guide.md does not show examples/standalone/CMakeLists.txt as it is")
endif()
# The README's quick start shows what the example prints, whole.
file(READ ${doc_dir}/README.md readme)
file(READ ${SOURCE_DIR}/examples/example.output example)
string(FIND "${readme}" "```\n${example}```" at)
if(at LESS 0)
    message(FATAL_ERROR "README.md does not show examples/example.output as it is")
endif()

# The plugin guide's commands, as the standalone project's header gives them
# ("#   cmake ..." lines), in a copy of the installed project. A cross build
# gives the prefix path, with Qt's, and its toolchain in place of
# -DCMAKE_PREFIX_PATH.
set(hello ${WORK_DIR}/hello)
file(COPY ${standalone}/ DESTINATION ${hello})
file(STRINGS ${standalone}/CMakeLists.txt guide REGEX "^#   (cmake|ctest) ")
if(NOT guide)
    message(FATAL_ERROR "examples/standalone/CMakeLists.txt names no commands")
endif()
foreach(line IN LISTS guide)
    string(REGEX REPLACE "^#   " "" line "${line}")
    string(REPLACE "<install prefix>" "${prefix}" line "${line}")
    separate_arguments(words UNIX_COMMAND "${line} &&")
    set(command)
    foreach(word IN LISTS words)
        if(word STREQUAL "&&")
            run(${CMAKE_COMMAND} -E chdir ${hello} ${command})
            set(command)
        elseif(NOT command AND word STREQUAL "cmake")
            list(APPEND command ${CMAKE_COMMAND})
        elseif(NOT command AND word STREQUAL "ctest")
            list(APPEND command ${CMAKE_CTEST_COMMAND} --output-on-failure)
        elseif(TOOLCHAIN AND word MATCHES "^-DCMAKE_PREFIX_PATH=")
            list(APPEND command ${configure_args})
        else()
            list(APPEND command ${word})
        endif()
    endforeach()
endforeach()
file(GLOB installed_hello ${prefix}/lib*/NotifyService/plugins/*HelloPlugin*)
if(NOT installed_hello)
    message(FATAL_ERROR "the plugin guide's install did not reach the plugins folder of ${prefix}")
endif()

# With the plugin installed, its test still passes: the build's copy, named
# first, serves and the installed one is skipped with a warning.
run(${CMAKE_CTEST_COMMAND} --output-on-failure --test-dir ${hello}/build)

# Another prefix is honoured: the plugin goes where it is told.
run(${CMAKE_COMMAND} --install ${hello}/build --prefix ${WORK_DIR}/elsewhere)
file(GLOB elsewhere ${WORK_DIR}/elsewhere/lib*/NotifyService/plugins/*HelloPlugin*)
if(NOT elsewhere)
    message(FATAL_ERROR "cmake --install --prefix ${WORK_DIR}/elsewhere did not install the plugin there")
endif()

# The installed host finds the installed plugins and runs the example, the
# guide's plugin among them.
run(${host} --strict ${standalone}/hello.scenario)
string(REPLACE "\r\n" "\n" out "${out}")
string(FIND "${out}" "[Hello] got 1 (2, 3)\nsend Hello 1 2 3 -> 42\n" at)
if(at LESS 0)
    message(FATAL_ERROR "installed plugin: got\n${out}")
endif()
expect("standard error" "${err}" "")
file(REMOVE ${installed_hello})
run(${host})
string(REPLACE "\r\n" "\n" out "${out}")
expect("installed example" "${out}" "${example}")

# libcore, under its short name, in a folder of its own; a DLL beside the
# programs.
if(TOOLCHAIN)
    if(NOT EXISTS ${prefix}/bin/core.dll)
        message(FATAL_ERROR "core.dll is not installed in ${prefix}/bin")
    endif()
else()
    file(GLOB_RECURSE cores ${prefix}/libcore.so*)
    if(NOT cores)
        message(FATAL_ERROR "no libcore installed in ${prefix}")
    endif()
    foreach(core IN LISTS cores)
        get_filename_component(core_dir ${core} DIRECTORY)
        get_filename_component(core_dir ${core_dir} NAME)
        expect("folder of ${core}" "${core_dir}" "NotifyService")
    endforeach()
endif()

# The package names its Qt, and a project on the other major version is told
# so when it configures, instead of failing later in moc or at load time.
set(qt_probe ${WORK_DIR}/qtprobe)
file(WRITE ${qt_probe}/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.16)\n"
     "project(QtProbe LANGUAGES CXX)\n"
     "if(OTHER_QT)\n"
     "    set(QT_VERSION_MAJOR \${OTHER_QT})\n"
     "endif()\n"
     "find_package(NotifyService 1.0 REQUIRED)\n"
     "message(STATUS \"NotifyService_QT_MAJOR=\${NotifyService_QT_MAJOR}\")\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${qt_probe} -B ${qt_probe}/same ${configure_args}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "NotifyService_QT_MAJOR=([56])\n")
    message(FATAL_ERROR "the package config names no Qt major version:\n${out}\n${err}")
endif()
set(built_qt ${CMAKE_MATCH_1})
if(built_qt STREQUAL "6")
    set(other_qt 5)
else()
    set(other_qt 6)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -S ${qt_probe} -B ${qt_probe}/other ${configure_args}
                        -DOTHER_QT=${other_qt}
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
# CMake wraps the message: its words, single-spaced.
string(REGEX REPLACE "[ \n]+" " " err_line "${err}")
if(result EQUAL 0 OR NOT err_line MATCHES "was built with Qt ${built_qt}, but this project uses Qt ${other_qt}")
    message(FATAL_ERROR "a Qt ${other_qt} project was not told of the Qt ${built_qt} package:\n${out}\n${err}")
endif()

# A host built against the installed package links libcore and runs.
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${WORK_DIR}/consumer ${configure_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${emulator} ${WORK_DIR}/consumer/notify-consumer${EXE_SUFFIX})
string(REPLACE "\r\n" "\n" out "${out}")
expect("consumer" "${out}" "got 1 (2, 3)\nsend -> 6\npost -> true\ngot 4 (5, 6)\n")
# The trace as the host guide shows it: Qt's default handler puts the
# category before each line, QT_MESSAGE_PATTERN="%{message}" leaves the bare
# lines. (Wine passes QT_ variables only under another name.)
if(NOT TOOLCHAIN)
    set(first_trace_line "..\\..\\src\\NotifyServicePlugin\\NotifyUIService.cpp: CNotifyUIService called\n")
    foreach(pattern IN ITEMS default bare)
        if(pattern STREQUAL "default")
            set(pattern_env --unset=QT_MESSAGE_PATTERN)
            set(prefix "notify.trace: ")
        else()
            set(pattern_env "QT_MESSAGE_PATTERN=%{message}")
            set(prefix "")
        endif()
        execute_process(COMMAND ${CMAKE_COMMAND} -E env ${pattern_env} QT_LOGGING_RULES=notify.trace.debug=true
                                ${WORK_DIR}/consumer/notify-consumer
                        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
        string(FIND "\n${err}" "\n${prefix}${first_trace_line}" at)
        if(NOT result EQUAL 0 OR at LESS 0)
            message(FATAL_ERROR "the trace with the ${pattern} pattern: no line \"${prefix}${first_trace_line}\" in\n${err}")
        endif()
        if(NOT err MATCHES "\n${prefix}[0-9][0-9]:[0-9][0-9]:[0-9][0-9]:[0-9][0-9][0-9]: [.][.][\\][.][.][\\]src[\\]NotifyServicePlugin[\\]NotifyUIService[.]cpp: SendNotify: called\n")
            message(FATAL_ERROR "the trace with the ${pattern} pattern: no stamped SendNotify line in\n${err}")
        endif()
    endforeach()
endif()
# Every installed plugin finds libcore by itself, in a process without it.
if(NOT TOOLCHAIN)
    file(GLOB installed_plugins ${prefix}/lib*/NotifyService/plugins/*)
    run(${WORK_DIR}/consumer/plugin-probe ${installed_plugins} ${elsewhere})
endif()
