# The benchmarks start the built program and read the index it leaves behind.
set(BENCH_DEFINITIONS TROVIA_APP="$<TARGET_FILE:trovia_app>")
set(BENCH_DEPS trovia_walk_exec)
