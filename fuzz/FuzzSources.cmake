# The fuzz bodies, shared by the libFuzzer executables and by tst_fuzz_regressions.
set(TW_FUZZ_BODY_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/DeviceReportFuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FuzzTargets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FuzzWidgets.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ImageListFuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PlatformInfoFuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ProfileFileFuzz.cpp)
# Target name (its executable fuzz_<name>, its inputs under tests/data/fuzz/<name>/) and body.
set(TW_FUZZ_NAMES profilefile platforminfo imagelist devicereport)
set(TW_FUZZ_FUNCTIONS fuzzProfileFile fuzzPlatformInfo fuzzImageList fuzzDeviceReport)
