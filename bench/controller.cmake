# Whole-program figures: the summon latency from an X event trace and the
# idle memory, run by bench/summon.sh against the built program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SUMMON_XCB IMPORTED_TARGET xcb xcb-xtest xcb-keysyms)
if(SUMMON_XCB_FOUND)
    add_executable(summon_latency summon_latency.cpp)
    target_link_libraries(summon_latency PRIVATE PkgConfig::SUMMON_XCB cardwick_options)
endif()
