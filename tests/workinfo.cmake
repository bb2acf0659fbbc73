# The user-guide tests run the build's first-start settings script themselves.
target_compile_definitions(tst_userguide PRIVATE TW_CMAKE_COMMAND="${CMAKE_COMMAND}")
