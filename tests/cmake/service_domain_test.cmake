# The service's domain as the build derives it from QUELTO_URL: the host exactly as the URL parser
# serialises it, or a clear configure error. Run with `cmake -P`.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/ServiceDomain.cmake")

set(failures 0)
function(expect url domain error_part)
  quelto_service_domain("${url}" got error)
  if(NOT "${got}" STREQUAL "${domain}" OR (error_part STREQUAL "" AND NOT error STREQUAL "")
     OR (NOT error_part STREQUAL "" AND NOT error MATCHES "${error_part}"))
    message(SEND_ERROR "${url}: got domain '${got}' error '${error}', expected '${domain}' / '${error_part}'")
  endif()
endfunction()

expect("https://quelto.app/app/#/desk" "quelto.app" "")
expect("https://eu.quelto-1.app/app/#/desk" "eu.quelto-1.app" "")
expect("https://xn--bcher-kva.example/app/" "xn--bcher-kva.example" "")
expect("https://quelto.test?x" "quelto.test" "")
expect("https://127.0.0.1/app/" "127.0.0.1" "")
expect("https://localhost:8443/app/" "localhost" "")  # test builds serve on a port
expect("HTTPS://quelto.app/app/" "quelto.app" "")     # the scheme's case is no part of the domain
# Not in the parser's form: the window would refuse its own start page.
expect("https://Quelto.App/app/#/desk" "" "not in canonical form.*quelto.app")
expect("https://bücher.example/app/" "" "not in canonical form.*xn--")
expect("https://quel%74o.app/app/" "" "not in canonical form")
expect("https://user@quelto.app/app/" "" "not in canonical form")
expect("https://127.1/app/" "" "not in canonical form")
expect("https://1.2.3.04/app/" "" "not in canonical form")
# No host at all is left to the parser, which stops the program with its own message.
expect("https://" "" "")
expect("quelto.app/app/" "" "")
