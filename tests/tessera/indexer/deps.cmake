set(TEST_DEPS tessera_reader tessera_log)
