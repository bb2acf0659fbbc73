# Fails when the executable needs a Qt GUI module at run time.
# Run as: cmake -DBINARY=<file> -P NoGuiLink.cmake

cmake_minimum_required(VERSION 3.21)

file(GET_RUNTIME_DEPENDENCIES EXECUTABLES "${BINARY}" RESOLVED_DEPENDENCIES_VAR resolved
     UNRESOLVED_DEPENDENCIES_VAR unresolved)
foreach(library IN LISTS resolved unresolved)
    if(library MATCHES "libQt6(Gui|Widgets|PrintSupport|OpenGL)")
        message(FATAL_ERROR "${BINARY} needs ${library}")
    endif()
endforeach()
message(STATUS "${BINARY} needs no Qt GUI module")
