# Start-up to "the summon shortcut works", beside the peers: bench/startup.sh
# runs this probe on each program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(STARTUP_XCB IMPORTED_TARGET xcb xcb-xtest xcb-keysyms)
if(STARTUP_XCB_FOUND)
    add_executable(startup_probe startup_probe.cpp)
    target_link_libraries(startup_probe PRIVATE PkgConfig::STARTUP_XCB cardwick_options)
endif()
