cardwick_add_test(tst_gridlayout SOURCES tst_gridlayout.cpp LIBS cardwick_grid)
cardwick_add_test(tst_notethumbview SOURCES tst_notethumbview.cpp LIBS cardwick_grid GUI)
cardwick_add_test(tst_gridcontentview SOURCES tst_gridcontentview.cpp LIBS cardwick_grid GUI)

# Not a test: renders the grid to PNG for review (see the tool's comment).
add_executable(cardwick-grid-render ${CMAKE_SOURCE_DIR}/tools/grid_render.cpp)
target_link_libraries(cardwick-grid-render PRIVATE cardwick_grid cardwick_options)
