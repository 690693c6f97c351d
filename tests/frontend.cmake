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
