# The window icons (made by scripts/make-icons), embedded like the page files.
mokuren_embed_table(window_icon_files
  /32x32.png=${CMAKE_SOURCE_DIR}/icons/32x32.png
  /128x128.png=${CMAKE_SOURCE_DIR}/icons/128x128.png
  /128x128@2x.png=${CMAKE_SOURCE_DIR}/icons/128x128@2x.png)
