# Xapian, the peer engine these benchmarks compare against, is found and linked
# here only, never by the engine or the program (scripts/install-deps installs
# libxapian-dev; its headers are in the system's include folder).
find_package(xapian REQUIRED CONFIG)
set(BENCH_DEPS tessera tessera_collector tessera_indexer tessera_index tessera_json ${XAPIAN_LIBRARIES})
