# Installation: the programs, man pages and docs (component runtime); the libraries with their
# public headers, a CMake package (Orlivane::imageio, Orlivane::saliency, Orlivane::regions) and
# pkg-config (component dev); and the two Debian packages, orlivane and orlivane-dev, that
# CPack makes from the same rules, as Debian splits a program from what building against it needs.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS Orlivane orlivane-batch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS orlivane_imageio orlivane_resizing orlivane_saliency orlivane_regions orlivane_common
  EXPORT OrlivaneTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Every header under */include/orlivane/ is public and installed; no other header is.
install(DIRECTORY
  ${PROJECT_SOURCE_DIR}/common/include/orlivane
  ${PROJECT_SOURCE_DIR}/imageio/include/orlivane
  ${PROJECT_SOURCE_DIR}/saliency/include/orlivane
  ${PROJECT_SOURCE_DIR}/regions/include/orlivane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

set(ORLIVANE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Orlivane)
install(EXPORT OrlivaneTargets NAMESPACE Orlivane:: DESTINATION ${ORLIVANE_CMAKE_DIR} COMPONENT dev)
set(ORLIVANE_CONFIG_CODECS ${ORLIVANE_HAVE_CODECS})
set(ORLIVANE_CONFIG_RESIZE ${ORLIVANE_HAVE_RESIZE})
set(ORLIVANE_CONFIG_WEBP ${ORLIVANE_HAVE_WEBP})
set(ORLIVANE_CONFIG_TIFF ${ORLIVANE_HAVE_TIFF})
set(ORLIVANE_CONFIG_GIF ${ORLIVANE_HAVE_GIF})
set(ORLIVANE_CONFIG_HEIF ${ORLIVANE_HAVE_HEIF})
set(ORLIVANE_CONFIG_LCMS ${ORLIVANE_HAVE_LCMS})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/OrlivaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/OrlivaneConfig.cmake INSTALL_DESTINATION ${ORLIVANE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OrlivaneConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OrlivaneConfig.cmake ${PROJECT_BINARY_DIR}/OrlivaneConfigVersion.cmake
  DESTINATION ${ORLIVANE_CMAKE_DIR} COMPONENT dev)

# The .pc file finds the prefix from its own place, so any --prefix given at install time works.
file(RELATIVE_PATH ORLIVANE_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
# The libraries are static only, and saving any file goes through the code that also writes
# PNG: every codec built in stands where plain --libs sees it (its pkg-config module, or its
# -l where it has none), or the documented line could not link; and orlivane-dev depends on
# each one's -dev package.
set(ORLIVANE_PC_MODULES "")
set(ORLIVANE_PC_LIBS_MORE "")
set(ORLIVANE_DEV_DEPENDS "pkg-config")
if(ORLIVANE_HAVE_CODECS)
  list(APPEND ORLIVANE_PC_MODULES spng libjpeg)
  string(APPEND ORLIVANE_DEV_DEPENDS ", libspng-dev, libjpeg-dev")
endif()
if(ORLIVANE_HAVE_RESIZE)
  list(APPEND ORLIVANE_PC_MODULES stb)
  string(APPEND ORLIVANE_DEV_DEPENDS ", libstb-dev")
endif()
if(ORLIVANE_HAVE_WEBP)
  list(APPEND ORLIVANE_PC_MODULES libwebp libwebpdemux libwebpmux)
  string(APPEND ORLIVANE_DEV_DEPENDS ", libwebp-dev")
endif()
if(ORLIVANE_HAVE_TIFF)
  list(APPEND ORLIVANE_PC_MODULES libtiff-4)
  string(APPEND ORLIVANE_DEV_DEPENDS ", libtiff-dev")
endif()
if(ORLIVANE_HAVE_GIF)
  string(APPEND ORLIVANE_PC_LIBS_MORE " -lgif")  # giflib has no pkg-config module
  string(APPEND ORLIVANE_DEV_DEPENDS ", libgif-dev")
endif()
if(ORLIVANE_HAVE_HEIF)
  list(APPEND ORLIVANE_PC_MODULES libheif)
  string(APPEND ORLIVANE_DEV_DEPENDS ", libheif-dev")
endif()
if(ORLIVANE_HAVE_LCMS)
  list(APPEND ORLIVANE_PC_MODULES lcms2)
  string(APPEND ORLIVANE_DEV_DEPENDS ", liblcms2-dev")
endif()
set(ORLIVANE_PC_REQUIRES "")
if(ORLIVANE_PC_MODULES)
  list(JOIN ORLIVANE_PC_MODULES " " modules)
  set(ORLIVANE_PC_REQUIRES "Requires: ${modules}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/orlivane.pc.in ${PROJECT_BINARY_DIR}/orlivane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/orlivane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
# Manual pages and the Debian changelog gzipped as Debian wants them (-n: no name or time
# inside, so the bytes depend on the text alone).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(ORLIVANE_GZIPPED "")
foreach(text docs/Orlivane.1 docs/orlivane-batch.1 docs/changelog.Debian)
  get_filename_component(name ${text} NAME)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/docs/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/docs
    COMMAND ${GZIP_PROGRAM} -9nc ${PROJECT_SOURCE_DIR}/${text} > ${PROJECT_BINARY_DIR}/docs/${name}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/${text} VERBATIM)
  list(APPEND ORLIVANE_GZIPPED ${PROJECT_BINARY_DIR}/docs/${name}.gz)
endforeach()
add_custom_target(orlivane_docs ALL DEPENDS ${ORLIVANE_GZIPPED})
install(FILES ${PROJECT_BINARY_DIR}/docs/Orlivane.1.gz ${PROJECT_BINARY_DIR}/docs/orlivane-batch.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/README.txt ${PROJECT_SOURCE_DIR}/docs/copyright
  ${PROJECT_BINARY_DIR}/docs/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orlivane
  COMPONENT runtime)
# Debian wants every package's own copyright and changelog.
install(FILES ${PROJECT_SOURCE_DIR}/docs/copyright ${PROJECT_BINARY_DIR}/docs/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/orlivane-dev COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_PACKAGE_NAME orlivane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's synopsis is the first line of its own description below.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME orlivane)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME orlivane-dev)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "saliency maps of BMP, PNG and JPEG pictures
Orlivane computes the saliency map of a picture: for every pixel, how
strongly its colour stands out from the mean colour of the neighbourhood
around it, at three window sizes, in CIE L*a*b*. It reads uncompressed 24-bit
BMP files and writes the map as a gray 24-bit BMP; its batch tool also reads
PNG and JPEG, writes PNG maps and decides crops, masks and focal points from
them. Includes the Python package.")
# Lines within lintian's 80 columns.
set(CPACK_DEBIAN_DEV_DESCRIPTION "saliency maps of pictures - development files
The static C++ libraries of Orlivane (reading and writing pictures, the
saliency computation, and the decisions taken from a map: focal point, mask,
regions, crops), their headers, a CMake package (Orlivane::imageio,
Orlivane::saliency, Orlivane::regions) and a pkg-config file.")
set(CPACK_PACKAGE_CONTACT "Orlivane developers <developers@orlivane.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Orlivane developers <developers@orlivane.org>")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)  # 1.0.0-1: a packaging of an upstream release, with its changelog.Debian
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET _orlivane)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "python3, python3-numpy")  # with what shlibdeps works out
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/postinst ${PROJECT_SOURCE_DIR}/cmake/debian/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
endif()
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ORLIVANE_DEV_DEPENDS}")
set(CPACK_DEBIAN_DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
