# What a desktop installs besides the program (manual page, icon, AppStream
# metadata, bash completion, the package's own documents), and the Debian
# package of it all: scripts/package runs `cpack -G DEB` on a tree.
#
# The PNG icons are renderings of the SVG, made again after a change with
#   rsvg-convert -w 48 -h 48 vellumine.svg -o vellumine-48.png   (and 256)

set(VELLUMINE_HOMEPAGE "https://github.com/vellumine/vellumine" CACHE STRING
  "The project's home page, named by the package and the AppStream metadata")
set(VELLUMINE_SCREENSHOTS "https://raw.githubusercontent.com/vellumine/vellumine/main/docs"
  CACHE STRING "Where software centres fetch the screenshots of docs/ from")

set(pkg ${CMAKE_SOURCE_DIR}/packaging)
set(pkg_out ${CMAKE_BINARY_DIR}/packaging)
configure_file(${pkg}/io.github.vellumine.metainfo.xml.in ${pkg_out}/io.github.vellumine.metainfo.xml @ONLY)
install(FILES ${pkg_out}/io.github.vellumine.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

install(FILES ${pkg}/icons/vellumine.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 256)
  install(FILES ${pkg}/icons/vellumine-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vellumine.png)
endforeach()

install(FILES ${pkg}/vellumine.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vellumine)

# Debian installs manual pages and changelogs compressed, without the name
# and time stamp gzip would otherwise store (the package stays reproducible).
set(compressed "")
foreach(pair "vellumine.1;vellumine.1" "changelog;changelog")
  list(GET pair 0 source)
  list(GET pair 1 name)
  add_custom_command(OUTPUT ${pkg_out}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${pkg}/${source} ${pkg_out}/${name}
    COMMAND gzip -9nf ${pkg_out}/${name}
    DEPENDS ${pkg}/${source} VERBATIM)
  list(APPEND compressed ${pkg_out}/${name}.gz)
endforeach()
add_custom_target(vellumine_documents ALL DEPENDS ${compressed})
install(FILES ${pkg_out}/vellumine.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${pkg_out}/changelog.gz ${pkg}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumine)
set(CPACK_PACKAGE_VENDOR "The vellumine developers")
set(CPACK_PACKAGE_CONTACT "The vellumine developers <maintainers@users.noreply.c-seed-63b19c81.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prepare photographs for print through a devicelink per image")
# The package's long description, wrapped as Debian wants it.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "vellumine converts a photograph to a printer's colour space through a"
  "devicelink profile tailored to that one image instead of one generic ICC"
  "conversion: the Argyll tools measure the colours that really occur in the"
  "photograph and build a devicelink fitted to that gamut, and the image is"
  "written as a 16-bit TIFF tagged with the printer profile."
  ""
  "Its window compares the original, the normal proof and the proof through"
  "the image's own devicelink; given image names it works without a window.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VELLUMINE_HOMEPAGE})
# dpkg-shlibdeps names the libraries the program links; the Argyll tools are
# programs it runs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS argyll)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ghostscript, icc-profiles-free")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
