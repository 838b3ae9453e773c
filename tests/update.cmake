# The updater against a feed server on loopback, with keys made by the test.
cardwick_add_test(tst_updater GUI
    SOURCES update/tst_updater.cpp
    LIBS cardwick_update PkgConfig::SODIUM)
target_compile_definitions(tst_updater PRIVATE
    CARDWICK_UPDATE_SIGN="$<TARGET_FILE:cardwick-update-sign>")
add_dependencies(tst_updater cardwick-update-sign)
