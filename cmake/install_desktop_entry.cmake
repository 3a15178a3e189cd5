# Install step: writes the desktop entry from QUELTO_ENTRY_TEMPLATE to QUELTO_ENTRY, with
# QUELTO_EXECUTABLE quoted as the entry format's Exec key needs (see cmake/Install.cmake).

# Exec's own quoting: inside double quotes, ", `, $ and \ take a backslash; % is doubled. The
# entry's string escapes then double every backslash once more.
set(exec "${QUELTO_EXECUTABLE}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
set(QUELTO_EXEC "\"${exec}\"")

message(STATUS "Installing: ${QUELTO_ENTRY}")
configure_file("${QUELTO_ENTRY_TEMPLATE}" "${QUELTO_ENTRY}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${QUELTO_ENTRY}")
