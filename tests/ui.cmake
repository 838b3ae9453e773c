cardwick_add_test(tst_cardcurves SOURCES tst_cardcurves.cpp LIBS cardwick_ui)
cardwick_add_test(tst_cardfonts SOURCES tst_cardfonts.cpp LIBS cardwick_ui GUI)
