# Checks that every picture a guide shows, and every other guide page it links to, is in the
# tree: a picture left out of docs/pictures/make-pictures.sh, renamed or never committed shows as
# a broken image in the operator's pane. Needs neither a build nor a display.
#   cmake -DTW_GUIDE_DIR=<docs/guide> -P CheckPictures.cmake

if(NOT TW_GUIDE_DIR)
    message(FATAL_ERROR "TW_GUIDE_DIR is not set")
endif()

file(GLOB_RECURSE pages "${TW_GUIDE_DIR}/*.html")
if(NOT pages)
    message(FATAL_ERROR "no guide page in ${TW_GUIDE_DIR}")
endif()

set(missing "")
set(pictures 0)
foreach(page IN LISTS pages)
    get_filename_component(folder "${page}" DIRECTORY)
    file(READ "${page}" html)
    # A placeholder kept in a comment is no reference yet.
    string(REGEX REPLACE "<!--([^-]|-[^-]|--[^>])*-->" "" html "${html}")
    string(REGEX MATCHALL "<img[^>]*src=\"[^\"]+\"" images "${html}")
    string(REGEX MATCHALL "href=\"[^\"#:]+\\.html[^\"]*\"" links "${html}")
    foreach(reference IN LISTS images links)
        string(REGEX REPLACE "^.*(src|href)=\"([^\"#]+).*$" "\\2" target "${reference}")
        if(reference MATCHES "^<img")
            math(EXPR pictures "${pictures} + 1")
        endif()
        if(NOT EXISTS "${folder}/${target}")
            file(RELATIVE_PATH shown "${TW_GUIDE_DIR}" "${page}")
            list(APPEND missing "${shown}: ${target}")
        endif()
    endforeach()
endforeach()

if(missing)
    list(JOIN missing "\n  " text)
    message(FATAL_ERROR "The guide refers to files that are not there (make them with "
                        "docs/pictures/make-pictures.sh):\n  ${text}")
endif()
list(LENGTH pages count)
message(STATUS "Guide: ${count} pages, ${pictures} pictures, every one present")
