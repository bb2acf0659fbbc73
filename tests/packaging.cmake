# The Debian package built from this tree holds the program, the engine, the guide, the desktop
# entry and the icons, with a desktop entry that validates, never owns the maker's libraries'
# paths and passes lintian without errors.
add_test(NAME debian_package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_deb.sh ${CMAKE_BINARY_DIR})
set_tests_properties(debian_package PROPERTIES TIMEOUT 600 LABELS packaging)
