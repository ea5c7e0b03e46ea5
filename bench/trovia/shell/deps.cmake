# The benchmark starts the built program, and indexes the names it searches.
find_package(ZLIB REQUIRED)
set(BENCH_DEFINITIONS TROVIA_APP="$<TARGET_FILE:trovia_app>" TROVIA_WEBKIT_WINDOW="$<TARGET_FILE:webkit_window>")
set(BENCH_DEPS trovia_idx_store_indexing trovia_idx_store_init ZLIB::ZLIB)

# The program's window with WebKit alone (webkit_window/webkit_window.cpp), which the
# start-up and memory benchmarks measure beside the program. Not named bench_*: it is no
# benchmark of its own.
if(NOT TARGET webkit_window)
  add_executable(webkit_window ${CMAKE_CURRENT_LIST_DIR}/webkit_window/webkit_window.cpp)
  set_target_properties(webkit_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(webkit_window PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(webkit_window PRIVATE trovia_shell context_config PkgConfig::GTK3 PkgConfig::WEBKIT2GTK fmt::fmt)
  set_property(GLOBAL APPEND PROPERTY TROVIA_BENCHES webkit_window)
endif()
