cardwick_add_test(tst_cardcurves SOURCES tst_cardcurves.cpp LIBS cardwick_ui)
