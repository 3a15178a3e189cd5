# `cmake --install <build> --prefix <dir>`: the app bundle, its desktop entry and its icons in the
# hicolor theme. The entry, the icon and the window's WM_CLASS (its instance part) share the bundle identifier, so
# launchers, docks and notification servers find one another.
set(QUELTO_INSTALL_BUNDLE_ID "app.quelto.desktop")  # the shipped build's bundle identifier
set(bundle_dir "lib/quelto/Quelto.app")

install(TARGETS quelto RUNTIME DESTINATION "${bundle_dir}/Contents/MacOS")

# The updater and the relaunch read the executable's name from here.
set(QUELTO_BUNDLE_EXECUTABLE "quelto")
configure_file("${PROJECT_SOURCE_DIR}/resources/install/Info.plist.in" "${PROJECT_BINARY_DIR}/Info.plist" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/Info.plist" DESTINATION "${bundle_dir}/Contents")

foreach(pair 32x32:32x32.png 128x128:128x128.png 256x256:128x128@2x.png 512x512:icon.png)
  string(REPLACE ":" ";" size_file "${pair}")
  list(GET size_file 0 size)
  list(GET size_file 1 file)
  install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/${file}" DESTINATION "share/icons/hicolor/${size}/apps"
          RENAME "${QUELTO_INSTALL_BUNDLE_ID}.png")
endforeach()

# The entry names the executable by its absolute path, known only once the prefix is.
install(CODE "
  set(QUELTO_BUNDLE_ID \"${QUELTO_INSTALL_BUNDLE_ID}\")
  set(QUELTO_EXECUTABLE \"\${CMAKE_INSTALL_PREFIX}/${bundle_dir}/Contents/MacOS/${QUELTO_BUNDLE_EXECUTABLE}\")
  set(QUELTO_ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/resources/install/desktop_entry.in\")
  set(QUELTO_ENTRY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/${QUELTO_INSTALL_BUNDLE_ID}.desktop\")
")
install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake")
