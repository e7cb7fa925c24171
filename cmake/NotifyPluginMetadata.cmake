# The metadata of a plugin of this project, the JSON file that its
# Q_PLUGIN_METADATA(... FILE "<file>") names: what Qt's qtplugininfo and
# QPluginLoader::metaData() show, and what a host can read without making the
# plugin's root object.
#   notify_plugin_metadata(<target> <file> NAME <plugin name>
#                          [PROVIDES <interface number>...])
# NAME is what the root object's GetPluginName() answers; PROVIDES lists the
# numbers for which its QueryInterface hands something out ("0x2011"). The
# file goes to a folder of the target's own, so that targets built from one
# source (the tests' plugins) each find theirs.
function(notify_plugin_metadata target file)
    cmake_parse_arguments(PARSE_ARGV 2 arg "" "NAME" "PROVIDES")
    if(NOT arg_NAME)
        message(FATAL_ERROR "notify_plugin_metadata(${target}): NAME is missing")
    endif()
    set(metadata_name ${arg_NAME})
    set(metadata_provides "")
    foreach(id IN LISTS arg_PROVIDES)
        if(metadata_provides)
            string(APPEND metadata_provides ", ")
        endif()
        string(APPEND metadata_provides "\"${id}\"")
    endforeach()
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_metadata)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/PluginMetadata.json.in ${dir}/${file} @ONLY)
    # moc looks for the file beside the header, then on the include path.
    target_include_directories(${target} PRIVATE ${dir})
endfunction()
