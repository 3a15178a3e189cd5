# The service's domain is the start URL's host. The program compares it byte for byte with hosts
# as the URL parser gives them, so it must already be in that form: lower-case ASCII, names
# internationalised in their "xn--" form, IPv4 addresses in four decimal parts. Anything else is
# an error here rather than a window that refuses its own start page.
#   quelto_service_domain(<url> <domain variable> <error variable>)
# A URL with no host sets neither: the program's own parse of it stops it with a clearer message.
function(quelto_service_domain url out_domain out_error)
  set(domain "")
  set(error "")
  if(url MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)")
    string(REGEX REPLACE ":[0-9]*$" "" host "${CMAKE_MATCH_1}")
    set(canonical TRUE)
    if(NOT host MATCHES "^[a-z0-9._-]*$")
      set(canonical FALSE)
    elseif(host MATCHES "(^|\\.)(0[xX][0-9a-fA-F]*|[0-9]+)\\.?$"
           AND NOT host MATCHES "^(0|[1-9][0-9]?[0-9]?)(\\.(0|[1-9][0-9]?[0-9]?))(\\.(0|[1-9][0-9]?[0-9]?))(\\.(0|[1-9][0-9]?[0-9]?))$")
      set(canonical FALSE)  # a number form the parser rewrites as an IPv4 address
    endif()
    if(canonical)
      set(domain "${host}")
    elseif(NOT host STREQUAL "")
      string(TOLOWER "${host}" lower)
      set(error "QUELTO_URL's host '${host}' is not in canonical form. Write it as the URL parser gives it: "
                "lower-case ASCII ('${lower}' if the name is plain ASCII), internationalised names in their "
                "xn-- form, no user name or percent-escapes, IPv4 addresses as four decimal numbers.")
      string(CONCAT error ${error})
    endif()
  endif()
  set(${out_domain} "${domain}" PARENT_SCOPE)
  set(${out_error} "${error}" PARENT_SCOPE)
endfunction()
