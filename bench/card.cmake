cardwick_add_bench(bench_card SOURCES bench_card.cpp LIBS cardwick_card Qt6::Test)
