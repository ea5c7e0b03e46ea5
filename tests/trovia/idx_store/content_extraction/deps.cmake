find_package(BZip2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set(TEST_DEPS ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD)

# A stand-in for the PDF helper that crashes, hangs or answers as its input says.
if(NOT TARGET test_fake_pdf_helper)
  add_executable(test_fake_pdf_helper ${CMAKE_CURRENT_LIST_DIR}/helpers/fake_pdf_helper.cpp)
  set_target_properties(test_fake_pdf_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options test_fake_pdf_helper ${property})
    if(options)
      list(FILTER options EXCLUDE REGEX "sanitize")
      set_target_properties(test_fake_pdf_helper PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endif()
set(TEST_BUILD_DEPS trovia-pdf-text test_fake_pdf_helper)
set(TEST_DEFINITIONS TROVIA_PDF_HELPER="$<TARGET_FILE:trovia-pdf-text>"
                     TROVIA_FAKE_PDF_HELPER="$<TARGET_FILE:test_fake_pdf_helper>")
