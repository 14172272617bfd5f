# What `cmake --install` puts under its prefix and what the Debian package holds: the two
# programs, their manual pages, and under share/doc/tavelorn-raytracer the README with the
# pictures it shows, the licence (LICENSE) and the copyright file, the changelog and the
# example scenes. No library, test or benchmark is installed.
include(GNUInstallDirs)

install(TARGETS tavelorn-raytracer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
set(tavelorn_manual_pages tavelorn-raytracer.1)
if(TAVELORN_BUILD_TILES)
  install(TARGETS tavelorn-tiles RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  list(APPEND tavelorn_manual_pages tavelorn-tiles.1)
endif()

# Debian ships manual pages and changelogs compressed; man reads both forms, so one form
# serves the package and a plain install alike.
function(tavelorn_gzip source result)
  get_filename_component(name ${source} NAME)
  set(copy ${CMAKE_BINARY_DIR}/packaging/${name})
  configure_file(${source} ${copy} @ONLY)
  file(ARCHIVE_CREATE OUTPUT ${copy}.gz PATHS ${copy} FORMAT raw COMPRESSION GZip)
  set(${result} ${copy}.gz PARENT_SCOPE)
endfunction()

# The manual pages are generated and compressed by the build (man/CMakeLists.txt).
foreach(page IN LISTS tavelorn_manual_pages)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

set(tavelorn_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tavelorn-raytracer)
tavelorn_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog changelog)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${changelog}
        DESTINATION ${tavelorn_doc_dir})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${tavelorn_doc_dir}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${tavelorn_doc_dir}/examples
        USE_SOURCE_PERMISSIONS)

set(CPACK_PACKAGE_NAME tavelorn-raytracer)
set(CPACK_PACKAGE_CONTACT "tavelorn-raytracer maintainers <maintainers@tavelorn.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Deterministic command-line CPU ray tracer and its tile tool")
set(CPACK_PACKAGE_DESCRIPTION
    "tavelorn-raytracer renders a small text scene file (a camera, spheres, planes and point
lights) into a binary PPM image, byte for byte the same whatever the number of threads.
It keeps a JSON progress file and ends with one machine-readable line, for task runners
and render farms. tavelorn-tiles cuts a render into tiles for a farm, follows their
progress and stitches the tiles into the image a single render gives.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), libstdc++6 (>= 12), libgcc-s1, libpng16-16, libssl3")
include(CPack)
