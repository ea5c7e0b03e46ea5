set(TEST_DEPS tessera_json)
set(TEST_BUILD_DEPS tessera_bench_cli)
set(TEST_DEFINITIONS TESSERA_BENCH_EXE="$<TARGET_FILE:tessera_bench_cli>")
