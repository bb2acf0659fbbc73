# Shared by the include checks: the quoted includes of one file under src/, resolved as the
# compiler would find them (beside the file, then from src/).

# Sets <out> to the src-relative paths of the files that <file> (src-relative) includes in quotes.
function(tw_quoted_includes src_dir file out)
    file(STRINGS "${src_dir}/${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(dir "${file}" DIRECTORY)
    set(found)
    foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
        set(beside "${dir}/${name}")
        if(dir AND EXISTS "${src_dir}/${beside}")
            get_filename_component(resolved "${src_dir}/${beside}" ABSOLUTE)
            file(RELATIVE_PATH resolved "${src_dir}" "${resolved}")
            list(APPEND found "${resolved}")
        elseif(EXISTS "${src_dir}/${name}")
            list(APPEND found "${name}")
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()
