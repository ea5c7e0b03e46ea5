# ICU is the reference the decoder is compared with.
set(TEST_DEPS PkgConfig::ICU)
