# One place for the compile flags every target of ours shares.
add_library(vt_flags INTERFACE)
target_compile_features(vt_flags INTERFACE cxx_std_20)
if(MSVC)
  target_compile_options(vt_flags INTERFACE /W4 /utf-8)
  if(VT_WERROR)
    target_compile_options(vt_flags INTERFACE /WX)
  endif()
else()
  target_compile_options(vt_flags INTERFACE -Wall -Wextra)
  if(VT_WERROR)
    target_compile_options(vt_flags INTERFACE -Werror)
  endif()
endif()
# Sanitizer builds, as tools/test.sh's sanitizer stage makes them (build-asan, build-tsan):
# VT_SANITIZE=address,undefined or thread. Any report fails the test that caused it.
set(VT_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize=...): address,undefined or thread")
if(VT_SANITIZE AND NOT MSVC)
  target_compile_options(vt_flags INTERFACE -fsanitize=${VT_SANITIZE} -fno-sanitize-recover=all
                         -fno-omit-frame-pointer)
  target_link_options(vt_flags INTERFACE -fsanitize=${VT_SANITIZE})
endif()
target_compile_definitions(vt_flags INTERFACE
  QT_NO_KEYWORDS
  $<$<PLATFORM_ID:Windows>:WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE>)

# Values of the build: version and the product's web addresses.
set(VT_PRODUCT_URL "https://vantrell.org/" CACHE STRING "The product's web page")
# The proxy service (lists, judge, updates) with its FAQ page "/faq.php"; VANTRELL_SERVICE_URL
# overrides it at run time. The default is where a local vantrell-service listens.
set(VT_SERVICE_URL "http://127.0.0.1:8765" CACHE STRING "Address of the product's web service (scheme, host, port)")
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildInfo.h.in ${PROJECT_BINARY_DIR}/generated/BuildInfo.h @ONLY)
target_include_directories(vt_flags INTERFACE ${PROJECT_BINARY_DIR}/generated)
