# Start-up benchmark: a bare WebKitGTK window to compare the program with, and
# the script that measures both (bench/startup/startup.sh; run by people).
add_executable(bare_webkit_window ${CMAKE_CURRENT_SOURCE_DIR}/startup/bare_window.cpp)
target_compile_options(bare_webkit_window PRIVATE ${MOKUREN_WARNINGS})
target_link_libraries(bare_webkit_window PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
