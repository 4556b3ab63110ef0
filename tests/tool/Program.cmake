# The tool's parts, and the tool itself for the runs end to end. The library
# comes again after the tool's parts, which call into it.
# Qt Gui reads the report test's rendered picture.
target_link_libraries(test_tool PRIVATE sonara_rec_core sonara_internal Qt5::Gui)
add_dependencies(test_tool sonara-rec)
target_compile_definitions(test_tool PRIVATE SONARA_REC_PROGRAM="$<TARGET_FILE:sonara-rec>"
  SONARA_MACHINES_DIR="${PROJECT_SOURCE_DIR}/tools/machines" SONARA_TOOL_TESTS_DIR="${CMAKE_CURRENT_LIST_DIR}")
