# Embeds files into the program image as byte arrays.
#   quelto_embed(<output.cpp> NAMESPACE <ns> FILES <symbol>=<path> ...)
# Each symbol becomes `extern const std::span<const std::uint8_t> <ns>::<symbol>`.
function(quelto_embed output)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  set(paths)
  foreach(item ${E_FILES})
    string(REPLACE "=" ";" kv "${item}")
    list(GET kv 1 path)
    list(APPEND paths "${path}")
  endforeach()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DNAMESPACE=${E_NAMESPACE}" "-DFILES=${E_FILES}"
            -P "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    DEPENDS ${paths} "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    COMMENT "Embedding resources into ${output}"
    VERBATIM)
endfunction()
