# Browser tests of the embedded page: node drives Debian's chromium through
# playwright-core (installed into tests/js by scripts/setup). A missing node
# fails the configuration rather than dropping the tests silently.
find_program(MOKUREN_NODE node REQUIRED)
file(GLOB MOKUREN_PAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/js/frontend/*.test.mjs)
foreach(src ${MOKUREN_PAGE_TESTS})
  get_filename_component(name ${src} NAME_WE)
  string(REPLACE ".test" "" name ${name})
  add_test(NAME Frontend.${name}
    COMMAND ${MOKUREN_NODE} --test --test-reporter=spec ${src}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/js)
  set_tests_properties(Frontend.${name} PROPERTIES TIMEOUT 180)
endforeach()

# The embedded page in the real shell and web view (needs the test display).
add_executable(embedded_page_test ${CMAKE_CURRENT_SOURCE_DIR}/frontend/embedded_page_test.cpp)
target_compile_options(embedded_page_test PRIVATE ${MOKUREN_WARNINGS})
target_link_libraries(embedded_page_test PRIVATE mokuren_test_support GTest::gtest_main)
add_test(NAME EmbeddedPage COMMAND embedded_page_test)
set_tests_properties(EmbeddedPage PROPERTIES TIMEOUT 120)
set_tests_properties(EmbeddedPage PROPERTIES ENVIRONMENT
  "XDG_DATA_HOME=${CMAKE_CURRENT_BINARY_DIR}/tmp/embedded-page/data;XDG_CACHE_HOME=${CMAKE_CURRENT_BINARY_DIR}/tmp/embedded-page/cache")
