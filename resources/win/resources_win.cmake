# The executable's Windows resources: the icon (made from the same pictures as
# the Qt resource's, and a 256-pixel one for Explorer's large views, which
# ImageMagick stores PNG-compressed), the version block and the manifest.
set(QUILLOMAT_VERSION_TEXT ${PROJECT_VERSION})
# A version block holds four 16-bit numbers: the date (the third part) goes in
# as two, 20140814 as 2014, 814.
math(EXPR version_date_high "${PROJECT_VERSION_PATCH} / 10000")
math(EXPR version_date_low "${PROJECT_VERSION_PATCH} % 10000")
set(QUILLOMAT_VERSION_FIELDS
  "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${version_date_high},${version_date_low}")

find_program(QUILLOMAT_CONVERT convert REQUIRED)
set(icons_dir ${PROJECT_SOURCE_DIR}/resources/icons)
set(icon_pngs)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND icon_pngs ${icons_dir}/quillomat-${size}.png)
endforeach()
set(QUILLOMAT_ICO ${CMAKE_CURRENT_BINARY_DIR}/quillomat.ico)
add_custom_command(OUTPUT ${QUILLOMAT_ICO}
  COMMAND ${QUILLOMAT_CONVERT} ${icon_pngs} ${QUILLOMAT_ICO}
  DEPENDS ${icon_pngs}
  COMMENT "Windows icon from the program's pictures")

set(QUILLOMAT_MANIFEST ${PROJECT_SOURCE_DIR}/resources/win/quillomat.manifest)
set(quillomat_windows_rc ${CMAKE_CURRENT_BINARY_DIR}/quillomat.rc)
configure_file(${PROJECT_SOURCE_DIR}/resources/win/quillomat.rc.in ${quillomat_windows_rc} @ONLY)
set_source_files_properties(${quillomat_windows_rc} PROPERTIES
  OBJECT_DEPENDS "${QUILLOMAT_ICO};${QUILLOMAT_MANIFEST}")
