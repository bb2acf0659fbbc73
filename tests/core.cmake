# Core-only tests (tests/core/tst_*.cpp): each links the core library and Qt Test alone, so it
# proves the logic builds, links and runs with no GUI module in the process.
file(GLOB TW_CORE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/core/tst_*.cpp)
foreach(source ${TW_CORE_TEST_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE tessellwright_core Qt6::Test)
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_definitions(${name} PRIVATE TW_BIN_DIR="${TW_BIN_DIR}")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TW_TEST_BIN_DIR})
    add_dependencies(${name} Tallowgate Ferrowind)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/tests/xdg/${name};LC_ALL=;LC_MESSAGES=;LANG=en_US.UTF-8"
        LABELS core
        TIMEOUT 600)
    # The link line above holds no GUI module; this keeps it so should the core ever pull one in.
    add_test(NAME ${name}_links_no_gui
        COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:${name}> -P ${CMAKE_CURRENT_SOURCE_DIR}/checks/NoGuiLink.cmake)
endforeach()

# The core library reaches no QtGui or QtWidgets header, by any spelling or through any header.
get_target_property(TW_QT_GUI_INCLUDES Qt6::Gui INTERFACE_INCLUDE_DIRECTORIES)
get_target_property(TW_QT_WIDGETS_INCLUDES Qt6::Widgets INTERFACE_INCLUDE_DIRECTORIES)
set(TW_FORBIDDEN_INCLUDE_DIRS)
foreach(dir IN LISTS TW_QT_GUI_INCLUDES TW_QT_WIDGETS_INCLUDES)
    if(dir MATCHES "/(QtGui|QtWidgets)$")
        list(APPEND TW_FORBIDDEN_INCLUDE_DIRS ${dir})
    endif()
endforeach()
list(JOIN TW_FORBIDDEN_INCLUDE_DIRS "|" TW_FORBIDDEN_INCLUDE_DIRS)
add_test(NAME tw_core_includes_no_widgets
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${CMAKE_SOURCE_DIR}/src
            "-DCORE_SOURCES=$<JOIN:$<TARGET_PROPERTY:tessellwright_core,SOURCES>,|>"
            "-DFORBIDDEN_DIRS=${TW_FORBIDDEN_INCLUDE_DIRS}"
            -P ${CMAKE_CURRENT_SOURCE_DIR}/checks/CoreIncludes.cmake)

# No include cycle in src/: a class's header and source count as one.
add_test(NAME tw_include_graph_acyclic
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${CMAKE_SOURCE_DIR}/src -P ${CMAKE_CURRENT_SOURCE_DIR}/checks/IncludeCycles.cmake)

# No two folders of src/ include each other, even through files that are on no cycle of their
# own; the fixture is such a pair, which the file-level check lets through and this one must not.
add_test(NAME tw_include_folders_acyclic
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${CMAKE_SOURCE_DIR}/src -DBY_FOLDER=ON
            -P ${CMAKE_CURRENT_SOURCE_DIR}/checks/IncludeCycles.cmake)
add_test(NAME tw_include_folders_cycle_found
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${CMAKE_CURRENT_SOURCE_DIR}/data/folder_cycle -DBY_FOLDER=ON
            -P ${CMAKE_CURRENT_SOURCE_DIR}/checks/IncludeCycles.cmake)
set_tests_properties(tw_include_folders_cycle_found PROPERTIES WILL_FAIL TRUE)
add_test(NAME tw_include_folders_cycle_files_pass
    COMMAND ${CMAKE_COMMAND} -DSRC_DIR=${CMAKE_CURRENT_SOURCE_DIR}/data/folder_cycle
            -P ${CMAKE_CURRENT_SOURCE_DIR}/checks/IncludeCycles.cmake)

# Every C++ file as .clang-format writes it. The check needs the clang-format that scripts/setup
# installs; another major version formats a few constructs differently.
find_program(TW_CLANG_FORMAT NAMES clang-format)
if(TW_CLANG_FORMAT)
    add_test(NAME tw_sources_formatted
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DCLANG_FORMAT=${TW_CLANG_FORMAT}
                -P ${CMAKE_CURRENT_SOURCE_DIR}/checks/Formatted.cmake)
else()
    message(WARNING "clang-format not found: the formatting check is left out")
endif()
