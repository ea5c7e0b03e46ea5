set(TEST_DEPS tessera_indexer tessera_index tessera_log)
# The pool, reload and on-commit watch: every index reader test runs again under ThreadSanitizer.
set(CONCURRENCY_TESTS IndexReader.*)
