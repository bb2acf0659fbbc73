# Fails when a C++ file of ours differs from what .clang-format makes of it, and names each one.
# Run as: cmake -DSOURCE_DIR=<checkout> -DCLANG_FORMAT=<program> -P Formatted.cmake

set(files)
foreach(dir IN ITEMS src engine tests bench fuzz)
    file(GLOB_RECURSE found "${SOURCE_DIR}/${dir}/*.cpp" "${SOURCE_DIR}/${dir}/*.h")
    list(APPEND files ${found})
endforeach()
list(SORT files)

# One call for all: clang-format names each file it would change in its warnings.
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${files}
                WORKING_DIRECTORY "${SOURCE_DIR}"
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE warnings)
set(unformatted)
if(NOT status EQUAL 0)
    string(REGEX MATCHALL "[^\n:]+\\.(cpp|h):[0-9]+:[0-9]+: (error|warning)" hits "${warnings}")
    foreach(hit IN LISTS hits)
        string(REGEX REPLACE ":[0-9]+:[0-9]+: (error|warning)$" "" path "${hit}")
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${path}")
        list(APPEND unformatted "${shown}")
    endforeach()
    list(REMOVE_DUPLICATES unformatted)
    if(NOT unformatted)
        message(FATAL_ERROR "clang-format failed:\n${warnings}")
    endif()
endif()

list(LENGTH files checked)
if(unformatted)
    list(JOIN unformatted "\n  " listed)
    message(FATAL_ERROR "not formatted (run clang-format -i on them):\n  ${listed}")
endif()
message(STATUS "${checked} files formatted")
