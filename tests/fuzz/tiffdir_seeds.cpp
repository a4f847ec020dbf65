// Seeds of fuzz_tiffdir: the GeoTIFF files of fuzz_tiff's seeds (one source of files).
#include "tiff_seeds.cpp"
