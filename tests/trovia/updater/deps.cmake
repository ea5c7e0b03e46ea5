pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
set(TEST_DEPS PkgConfig::SODIUM)
