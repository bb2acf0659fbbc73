# The catalogue of the operator's messages against the guide, and the README's records schema:
# Qt Core, Qt Sql and Qt Test only, so it lives outside the folder's tst_*.cpp glob, which links
# the widgets.
add_executable(tst_messages ${CMAKE_CURRENT_SOURCE_DIR}/messages/tst_messages.cpp)
target_link_libraries(tst_messages PRIVATE tessellwright_core Qt6::Core Qt6::Sql Qt6::Test)
target_compile_definitions(tst_messages PRIVATE TW_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
set_target_properties(tst_messages PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TW_TEST_BIN_DIR} AUTOMOC ON)
add_test(NAME tst_messages COMMAND tst_messages)
set_tests_properties(tst_messages PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=;LC_MESSAGES=;LANG=en_US.UTF-8"
    TIMEOUT 600)
