include("${CMAKE_CURRENT_LIST_DIR}/ServiceDomain.cmake")

# Build-time settings of the program. QUELTO_URL is read from the environment at configure time
# when it is set there.
if(DEFINED ENV{QUELTO_URL} AND NOT "$ENV{QUELTO_URL}" STREQUAL "")
  set(QUELTO_URL "$ENV{QUELTO_URL}" CACHE STRING "Start URL of the main window" FORCE)
endif()
set(QUELTO_URL "https://quelto.app/app/#/desk" CACHE STRING "Start URL of the main window")
set(QUELTO_IDP_SUFFIX "signin.keyward.net" CACHE STRING "Hosted identity provider: allowed name suffix")
set(QUELTO_CODE_HOST "codeforge.dev" CACHE STRING "Code-hosting service: allowed host, exactly")
set(QUELTO_CHAT_DOMAIN "chatterbox.im" CACHE STRING "Team-chat service: allowed domain and names under it")
set(QUELTO_PAY_DOMAIN "paystream.com" CACHE STRING "Payment service: main domain")
set(QUELTO_PAY_DOMAIN2 "paystream.net" CACHE STRING "Payment service: second domain")
set(QUELTO_UPDATER_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjc1MkExNENEMUNDQzI0QwpSV1JNd3N6UlRLRlN0NWxiM2pVL3FQL2RJVlUvakxDOG9LU3U5UW13Z2JPSytjbDZDTmdpbUVlTAo="
    CACHE STRING "Updater verification key: base64 text of a minisign public-key file")
set(QUELTO_UPDATE_MAX_ARCHIVE_BYTES 1073741824 CACHE STRING "Largest update archive the updater downloads, in bytes")

# Generates a translation unit holding one set of settings. Executables link exactly one.
#   quelto_settings(<target> URL <url> [BUNDLE_ID <id>] [TEST_CERT <pem>] ...)
function(quelto_settings target)
  cmake_parse_arguments(S "" "URL;BUNDLE_ID;TEST_CERT;IDP_SUFFIX;CODE_HOST;CHAT_DOMAIN;PAY_DOMAIN;PAY_DOMAIN2;PUBKEY" "" ${ARGN})
  foreach(pair URL:QUELTO_URL IDP_SUFFIX:QUELTO_IDP_SUFFIX CODE_HOST:QUELTO_CODE_HOST CHAT_DOMAIN:QUELTO_CHAT_DOMAIN
               PAY_DOMAIN:QUELTO_PAY_DOMAIN PAY_DOMAIN2:QUELTO_PAY_DOMAIN2 PUBKEY:QUELTO_UPDATER_PUBKEY)
    string(REPLACE ":" ";" kv ${pair})
    list(GET kv 0 key)
    list(GET kv 1 default)
    if(NOT DEFINED S_${key})
      set(S_${key} "${${default}}")
    endif()
  endforeach()
  if(NOT DEFINED S_BUNDLE_ID)
    set(S_BUNDLE_ID "app.quelto.desktop")
  endif()
  if(NOT DEFINED S_TEST_CERT)
    set(S_TEST_CERT "")
  endif()
  quelto_service_domain("${S_URL}" S_SERVICE_DOMAIN domain_error)
  if(domain_error)
    message(FATAL_ERROR "${domain_error}")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_settings.cpp")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/build_settings.cpp.in" "${out}" @ONLY)
  add_library(${target} OBJECT "${out}")
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_SOURCE_DIR}/platform")
endfunction()

# A build of the program on the GTK backend with settings of its own, for tests; STARTUP_TRACE
# turns its start-up trace points on (bench/startup.py reads them):
#   quelto_test_program(<target> [STARTUP_TRACE] <quelto_settings arguments>)
function(quelto_test_program target)
  cmake_parse_arguments(T "STARTUP_TRACE" "" "" ${ARGN})
  quelto_settings(${target}_settings ${T_UNPARSED_ARGUMENTS})
  add_executable(${target} "${PROJECT_SOURCE_DIR}/src/main.cpp")
  target_link_libraries(${target} PRIVATE quelto_shell_gtk quelto_lib ${target}_settings)
  if(T_STARTUP_TRACE)
    target_compile_definitions(${target} PRIVATE QUELTO_STARTUP_TRACE)
  endif()
endfunction()
