set(TEST_DEPS tessera_reader)
