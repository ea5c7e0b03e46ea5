# The content benchmark compares the content search hits of two builds.
set(BENCH_DEPS trovia_idx_store_query)
