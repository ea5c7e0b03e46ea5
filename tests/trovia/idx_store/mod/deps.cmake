set(TEST_DEPS tessera_schema)
