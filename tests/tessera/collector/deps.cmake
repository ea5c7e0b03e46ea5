set(TEST_DEPS tessera_indexer tessera_index tessera_log)
