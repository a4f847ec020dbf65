// Side files that carry an image's geo-referencing for other GIS software: an Erdas
// Imagine ".aux" file (GDAL's HFA driver) and an ".aux.xml" file (GDAL's persistent
// auxiliary metadata, which also holds no-data values and the dynamic range). Neither
// holds pixel data. All GDAL work runs under the geo lock.
#pragma once

#include "image/kxi_dataType.h"
#include "support/kx_status.h"

namespace Kestrimond {

class KXFileSpec;
class KXIImageStage;

// The ".aux" file at spec: 0 written; 1 failure; 7 null stage.
KX_STATUS WriteESRIAuxFile(KXIImageStage* stage, const KXFileSpec& spec);
// spec is the image's own path; GDAL writes spec + ".aux.xml". 0 written; 1 failure; 7
// null stage.
KX_STATUS WriteESRIAuxXmlFile(KXIImageStage* stage, const KXFileSpec& spec);
// The ".aux" file from a bare GDAL geo transform (outer corner of the upper-left
// pixel), with the projection of wkt, else of the EPSG code when above 0. 0 only when
// a projection was written; 1 otherwise; 7 null geo transform.
KX_STATUS WriteESRIAuxFile(const double* geoTransform, uint32_t width, uint32_t height, uint16_t bands,
                           KXIDataType dataType, const char* wkt, int32_t epsg, const KXFileSpec& spec);

}  // namespace Kestrimond
