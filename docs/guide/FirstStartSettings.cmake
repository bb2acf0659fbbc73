# Writes a first settings file beside the executable that names the operator's guide, unless a
# settings file is there already: the operator's own settings are never overwritten.
#   cmake -DTW_BIN_DIR=<folder of the executable> -P FirstStartSettings.cmake

if(NOT TW_BIN_DIR)
    message(FATAL_ERROR "TW_BIN_DIR is not set")
endif()

set(settings "${TW_BIN_DIR}/Tessellwright.ini")
if(NOT EXISTS "${settings}")
    file(WRITE "${settings}" "[UserGuide_Setting]\nUserGuideDoc=guide/index.html\n")
endif()
