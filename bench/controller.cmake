# Whole-program figures: the summon as a user sees it (an independent X
# client, beside xpad) and the idle memory, run by bench/summon.sh against the
# built program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SUMMON_XCB IMPORTED_TARGET xcb xcb-xtest xcb-keysyms)
if(SUMMON_XCB_FOUND)
    add_executable(summon_probe summon_probe.cpp)
    target_link_libraries(summon_probe PRIVATE PkgConfig::SUMMON_XCB cardwick_options)
endif()
