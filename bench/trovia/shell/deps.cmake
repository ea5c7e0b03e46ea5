# The benchmark starts the built program, and indexes the names it searches.
find_package(ZLIB REQUIRED)
set(BENCH_DEFINITIONS TROVIA_APP="$<TARGET_FILE:trovia_app>")
set(BENCH_DEPS trovia_idx_store_indexing trovia_idx_store_init ZLIB::ZLIB)
