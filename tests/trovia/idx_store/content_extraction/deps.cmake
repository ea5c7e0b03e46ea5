find_package(BZip2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set(TEST_DEPS ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD)

# A stand-in for the PDF helper, confined as the real one is, that crashes,
# hangs, tries what its confinement forbids or answers as its input says.
if(NOT TARGET test_fake_pdf_helper)
  pkg_check_modules(FAKE_PDF_HELPER_SECCOMP REQUIRED IMPORTED_TARGET libseccomp)
  add_executable(test_fake_pdf_helper ${CMAKE_CURRENT_LIST_DIR}/helpers/fake_pdf_helper.cpp
                                      ${CMAKE_SOURCE_DIR}/src/platform/confinement_linux.cpp)
  target_include_directories(test_fake_pdf_helper PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(test_fake_pdf_helper PRIVATE PkgConfig::FAKE_PDF_HELPER_SECCOMP)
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
