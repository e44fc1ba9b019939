# Installing (cmake --install) and the Debian package (cpack -G DEB):
# the two programs, their manual pages, the desktop entry and the icon in
# the places a Linux desktop looks for them.
include(GNUInstallDirs)

set(packaging ${PROJECT_SOURCE_DIR}/packaging)

# Manual pages go in compressed, as man-db and Debian expect.
find_program(GZIP gzip REQUIRED)
set(manual_pages retrovo-cli)
if(TARGET retrovo)
  list(APPEND manual_pages retrovo)
endif()
set(manual_outputs)
foreach(page ${manual_pages})
  set(out ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND ${GZIP} -9nc ${packaging}/${page}.1 > ${out}
    DEPENDS ${packaging}/${page}.1
    VERBATIM)
  list(APPEND manual_outputs ${out})
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${manual_outputs})
install(FILES ${manual_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(TARGETS retrovo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET retrovo)
  install(TARGETS retrovo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${packaging}/retrovo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/src/ui/pictures/app.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME retrovo.svg)
  # Rendered from app.svg by scripts/make_icons.
  foreach(size 16 22 24 32 48 64 128 256 512)
    install(FILES ${packaging}/icons/retrovo-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME retrovo.png)
  endforeach()
endif()

set(CPACK_PACKAGE_NAME retrovo)
set(CPACK_PACKAGE_VENDOR "Retrovo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find deleted files on NTFS and FAT drives and disk images")
set(CPACK_PACKAGE_DESCRIPTION
  "Retrovo finds deleted files on drives, partitions, unallocated space and disk\n"
  "images, rates how much of each file survives, previews it, and copies it\n"
  "to a folder of your choice, never writing to the source. It reads NTFS and\n"
  "FAT12/16/32, and finds files of damaged or reformatted drives by their\n"
  "records and by their content. retrovo is the desktop program, retrovo-cli\n"
  "the command line for scripts and servers.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # retrovo_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Retrovo developers <retrovo@users.noreply.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link, as dpkg-shlibdeps finds them...
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ...and what they load at run time without linking it.
if(TARGET retrovo)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins")
endif()
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gddrescue")
include(CPack)
