# Fails when a file of the core library (Qt Core only) includes a QtGui or QtWidgets header, by
# any spelling (<QWidget>, <QtWidgets/QWidget>, <QtWidgets>, <qwidget.h>, "QPainter") and
# through any header of ours it includes. The compiler cannot tell: both modules' headers sit
# on the same include path as Qt Core's.
# Run as: cmake -DSRC_DIR=<src> -DCORE_SOURCES=<a|b|...> -DFORBIDDEN_DIRS=<QtGui dir|QtWidgets dir> -P CoreIncludes.cmake

cmake_minimum_required(VERSION 3.21)

include(${CMAKE_CURRENT_LIST_DIR}/IncludeGraph.cmake)

string(REPLACE "|" ";" core_sources "${CORE_SOURCES}")
string(REPLACE "|" ";" forbidden_dirs "${FORBIDDEN_DIRS}")

# Every header name of the forbidden modules, and the modules' own names.
set(forbidden)
foreach(dir IN LISTS forbidden_dirs)
    get_filename_component(module "${dir}" NAME)
    list(APPEND forbidden "${module}")
    file(GLOB headers RELATIVE "${dir}" "${dir}/*")
    list(APPEND forbidden ${headers})
    set(module_${module} TRUE)
endforeach()
if(NOT forbidden)
    message(FATAL_ERROR "no QtGui or QtWidgets headers found in '${FORBIDDEN_DIRS}'")
endif()

# The core's files: its sources, the header beside each, and every file of ours they include.
set(queue)
foreach(source IN LISTS core_sources)
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${SRC_DIR}")
    file(RELATIVE_PATH relative "${SRC_DIR}" "${source}")
    # Generated files (moc) live in the build tree.
    if(relative MATCHES "^\\.\\./")
        continue()
    endif()
    list(APPEND queue "${relative}")
    string(REGEX REPLACE "\\.cpp$" ".h" header "${relative}")
    if(EXISTS "${SRC_DIR}/${header}")
        list(APPEND queue "${header}")
    endif()
endforeach()
set(seen)
set(failures)
while(queue)
    list(POP_FRONT queue file)
    if(file IN_LIST seen)
        continue()
    endif()
    list(APPEND seen "${file}")
    file(STRINGS "${SRC_DIR}/${file}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"].*" "\\1" name "${line}")
        get_filename_component(leaf "${name}" NAME)
        string(REGEX MATCH "^[^/]+" first "${name}")
        if(leaf IN_LIST forbidden OR (NOT first STREQUAL name AND module_${first}))
            list(APPEND failures "${file}: #include ${name}")
        endif()
    endforeach()
    tw_quoted_includes("${SRC_DIR}" "${file}" included)
    list(APPEND queue ${included})
endwhile()

if(failures)
    list(JOIN failures "\n  " text)
    message(FATAL_ERROR "the core library reaches widget headers:\n  ${text}")
endif()
list(LENGTH seen count)
message(STATUS "${count} core files, none reaches QtGui or QtWidgets")
