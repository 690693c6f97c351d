# Window tests: they need the test display that scripts/test provides.
add_executable(page_bridge_test ${CMAKE_CURRENT_SOURCE_DIR}/shell/page_bridge_test.cpp)
target_compile_options(page_bridge_test PRIVATE ${MOKUREN_WARNINGS})
target_link_libraries(page_bridge_test PRIVATE mokuren_test_support GTest::gtest_main)
add_test(NAME PageBridge COMMAND page_bridge_test)
set_tests_properties(PageBridge PROPERTIES TIMEOUT 120)
set_tests_properties(PageBridge PROPERTIES ENVIRONMENT
  "XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/tmp/page-bridge/data;XDG_CACHE_HOME=${CMAKE_CURRENT_BINARY_DIR}/tmp/page-bridge/cache")

add_test(NAME MainWindow COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_test.sh
  $<TARGET_FILE:mokuren-ai-client> ${CMAKE_BINARY_DIR}/screenshots/main-window.png)
set_tests_properties(MainWindow PROPERTIES TIMEOUT 90)

# Both run on the default settings, whose loopback MCP port is one for the machine.
add_test(NAME MainWindowStartupFaults COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_startup_faults_test.sh
  $<TARGET_FILE:mokuren-ai-client>)
set_tests_properties(MainWindowStartupFaults PROPERTIES TIMEOUT 90)
set_tests_properties(MainWindow MainWindowStartupFaults PROPERTIES RESOURCE_LOCK default_local_mcp_port)

add_test(NAME MainWindowCommands COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/shell/window_commands_test.sh
  $<TARGET_FILE:mokuren-ai-client> $<TARGET_FILE:local_mcp_fake_board_service>)
set_tests_properties(MainWindowCommands PROPERTIES TIMEOUT 90)
