set(TEST_DEPS tessera_json trovia_platform)
