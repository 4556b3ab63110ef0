# A host program that exits without Uninitialize(), which the tests run.
add_executable(exit_without_uninitialize ${CMAKE_CURRENT_LIST_DIR}/exit/ExitWithoutUninitialize.cpp)
target_link_libraries(exit_without_uninitialize PRIVATE sonara_internal winsim_control Qt5::Widgets PkgConfig::GLOG)
sonara_warnings(exit_without_uninitialize)
add_dependencies(test_registry exit_without_uninitialize)
target_compile_definitions(test_registry PRIVATE
  SONARA_EXIT_PROGRAM="$<TARGET_FILE:exit_without_uninitialize>")
