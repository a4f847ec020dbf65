# Third-party libraries, each found once and exposed as an imported target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
find_package(GDAL REQUIRED)
find_package(TIFF REQUIRED)
find_package(JPEG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(EXPAT REQUIRED)
pkg_check_modules(OPENJPEG REQUIRED IMPORTED_TARGET libopenjp2)

# libgeotiff ships neither a CMake nor a pkg-config file.
find_path(GEOTIFF_INCLUDE_DIR geotiff.h PATH_SUFFIXES geotiff REQUIRED)
find_library(GEOTIFF_LIBRARY NAMES geotiff REQUIRED)
add_library(kx_geotiff INTERFACE)
target_include_directories(kx_geotiff INTERFACE ${GEOTIFF_INCLUDE_DIR})
target_link_libraries(kx_geotiff INTERFACE ${GEOTIFF_LIBRARY} TIFF::TIFF)

# 12-bit libjpeg: the build that GDCM installs, with its own mangled names.
find_path(JPEG12_INCLUDE_DIR mangle_jpeg12bits.h PATH_SUFFIXES gdcm-3.0/gdcmjpeg/12 REQUIRED)
find_library(JPEG12_LIBRARY NAMES gdcmjpeg12 REQUIRED)
add_library(kx_jpeg12 INTERFACE)
target_link_libraries(kx_jpeg12 INTERFACE ${JPEG12_LIBRARY})

if(KX_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KX_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
