# The paged-search benchmark builds its index with the index store's writer.
set(BENCH_DEPS trovia_idx_store_indexing trovia_idx_store_init)
