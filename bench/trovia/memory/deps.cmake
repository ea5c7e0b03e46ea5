# The benchmarks start the built program and read the index it leaves behind; one
# searches a store of its own.
set(BENCH_DEFINITIONS TROVIA_APP="$<TARGET_FILE:trovia_app>" TROVIA_WEBKIT_WINDOW="$<TARGET_FILE:webkit_window>")
set(BENCH_DEPS trovia_walk_exec trovia_idx_store_query trovia_idx_store_init)
