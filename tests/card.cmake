set(CARDWICK_RENDER_DIR "${CMAKE_BINARY_DIR}/renders")
cardwick_add_test(tst_cardrender SOURCES tst_cardrender.cpp LIBS cardwick_card GUI)
target_compile_definitions(tst_cardrender PRIVATE CARDWICK_RENDER_DIR="${CARDWICK_RENDER_DIR}")
cardwick_add_test(tst_cardpanel SOURCES tst_cardpanel.cpp LIBS cardwick_card GUI)
