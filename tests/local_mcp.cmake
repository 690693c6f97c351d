# The fake board service as a program, and the end-to-end test with the
# official MCP TypeScript SDK (node, tests/js) against the real executable
# under the test display.
add_executable(local_mcp_fake_board_service ${CMAKE_CURRENT_SOURCE_DIR}/local_mcp/fake_board_service_main.cpp)
target_compile_options(local_mcp_fake_board_service PRIVATE ${MOKUREN_WARNINGS})
target_link_libraries(local_mcp_fake_board_service PRIVATE mokuren_test_support)

add_test(NAME LocalMcpSdkClient
  COMMAND node ${CMAKE_CURRENT_SOURCE_DIR}/js/local_mcp_sdk_test.mjs
    $<TARGET_FILE:mokuren-ai-client> $<TARGET_FILE:local_mcp_fake_board_service>)
set_tests_properties(LocalMcpSdkClient PROPERTIES TIMEOUT 120)
