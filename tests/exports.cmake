# Fails when the plugin module exports anything but Qt's plugin entry points:
# whatever else it exported, a host could interpose on, or be handed the
# plugin's copy of a class it has itself.
# Run with -DNM= -DMODULE= [-DSANITIZE=ON] -P exports.cmake
cmake_minimum_required(VERSION 3.16)
set(allowed qt_plugin_instance qt_plugin_query_metadata qt_plugin_query_metadata_v2
            qt_plugin_query_verification_data)
execute_process(COMMAND ${NM} -D --defined-only ${MODULE}
                RESULT_VARIABLE result OUTPUT_VARIABLE symbols ERROR_VARIABLE error)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} -D --defined-only ${MODULE} failed: ${error}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(entry_points 0)
set(unexpected)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
        continue()
    endif()
    set(type ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    if(name IN_LIST allowed)
        math(EXPR entry_points "${entry_points} + 1")
    elseif(SANITIZE AND type STREQUAL "V" AND name MATCHES "^_ZT[IS]")
        # UBSan's vptr check emits weak type info of Qt's own exported
        # classes; that is Qt's to export, not ours.
    else()
        list(APPEND unexpected "${line}")
    endif()
endforeach()
if(unexpected)
    string(REPLACE ";" "\n" unexpected "${unexpected}")
    message(FATAL_ERROR "${MODULE} exports more than its entry points:\n${unexpected}")
endif()
if(entry_points LESS 2)
    message(FATAL_ERROR "${MODULE}: entry points not found in\n${symbols}")
endif()
