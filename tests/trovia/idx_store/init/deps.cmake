set(TEST_DEPS trovia_idx_store_indexing tessera_collector)
# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS IndexStoreGlobal.*)
