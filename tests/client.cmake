# The fake board service speaks TLS through asio::ssl, which needs libssl.
pkg_check_modules(MOKUREN_TEST_SSL REQUIRED IMPORTED_TARGET libssl)
target_link_libraries(mokuren_test_support PUBLIC PkgConfig::MOKUREN_TEST_SSL)
