// Status codes of the readers of other formats: the older image parsers (DOQ, LAN, Sun
// raster; 7004-7320), the raw and BBB readers (50101-50111), the reader adapters and
// GDAL-backed readers (50301-50315) and the tile lists (50802-50811). The texts live in
// the message table of the support library.
#pragma once

#include "support/kx_status.h"

namespace Kestrimond {

// Gives names to fixed status numbers, grouped by the reader family that reports them. The enum is
// unnamed and has KX_STATUS as its underlying type, so a constant can be returned or compared as a
// KX_STATUS without a cast. Its names land directly in the namespace and must be unique there.
// Every value is written out, so adding or moving a line does not shift the others.
enum : KX_STATUS {
  KX_STS_ImageColorSchemeIncorrect = 7004,
  KX_STS_ImageIncorrectNumBands = 7005,
  KX_STS_ImageInternalErrorFloat = 7006,
  KX_STS_ImageInternalError16 = 7007,
  KX_STS_ImageInternalError8 = 7008,
  KX_STS_ImageIOError = 7011,
  KX_STS_ImageCannotOpenFile = 7012,
  KX_STS_ImageCannotReadFile = 7014,
  KX_STS_ImageMetadataError = 7015,
  KX_STS_ImageBadLayout = 7110,

  // The numbering jumps from 7144 to 7150, where the SPCS codes begin.
  KX_STS_DOQFileSize = 7130,
  KX_STS_DOQUTMDatum = 7131,
  KX_STS_DOQGeographic = 7132,
  KX_STS_DOQCoordinateSystem = 7133,
  KX_STS_DOQSENorthOfNE = 7134,
  KX_STS_DOQSWNorthOfNW = 7135,
  KX_STS_DOQNWEastOfNE = 7136,
  KX_STS_DOQSWEastOfSE = 7137,
  KX_STS_DOQPuertoRico = 7138,
  KX_STS_DOQUnknownDatumCode = 7139,
  KX_STS_DOQUnknownUnits = 7140,
  KX_STS_DOQLineEnd = 7141,
  KX_STS_DOQReadError = 7142,
  KX_STS_DOQUnknownDatum = 7143,
  KX_STS_DOQUnknownCoordinateWord = 7144,
  KX_STS_DOQSPCSDatum = 7150,
  KX_STS_DOQSPCSZone = 7151,
  KX_STS_DOQSPCSLouisiana = 7152,
  KX_STS_DOQSPCSMichiganEast = 7153,
  KX_STS_DOQSPCSMichiganCentral = 7154,
  KX_STS_DOQSPCSMichiganWest = 7155,

  KX_STS_LANDatatype = 7270,
  KX_STS_LANTwoBands = 7271,
  KX_STS_LANInternal = 7272,
  KX_STS_LANNumBands = 7273,

  // 7310 to 7320 are all taken. The compiler accepts two names with one value, so check a new
  // number against the list by hand.
  KX_STS_RASMagic = 7310,
  KX_STS_RASDepth = 7311,
  KX_STS_RASEncoded = 7312,
  KX_STS_RASTIFF = 7313,
  KX_STS_RASIFF = 7314,
  KX_STS_RASExperimental = 7315,
  KX_STS_RASType = 7316,
  KX_STS_RASColorMapType = 7317,
  KX_STS_RASRawColorMap = 7318,
  KX_STS_RASColorDepth = 7319,
  KX_STS_RASColorMapLength = 7320,

  // From here the codes have five digits, and the numbers have gaps: do not loop over a range or
  // index a table by offset.
  KX_STS_BBBWordLength = 50102,
  KX_STS_BBBLayout = 50104,
  KX_STS_BBBByteOrder = 50105,
  KX_STS_BBBMissingNBANDS = 50106,
  KX_STS_BBBMissingNCOLS = 50107,
  KX_STS_BBBMissingNROWS = 50108,
  KX_STS_BBBHeaderFormat = 50109,
  KX_STS_BBBIncorrectLayout = 50110,
  KX_STS_BBBBadColorspace = 50111,

  KX_STS_ReaderConstructingImage = 50301,
  KX_STS_ReaderUnsupportedDatatype = 50302,
  KX_STS_ReaderDecodingImage = 50304,
  KX_STS_ReaderMemoryAllocation = 50307,
  KX_STS_GDALError = 50310,
  KX_STS_GDALUnsupportedColorspace = 50312,
  KX_STS_GDALColorTableMultiBand = 50313,
  KX_STS_GDALUnsupportedDatatype = 50314,
  KX_STS_GDALMultipleDatatypes = 50315,

  // A switch over these names still needs a default, since a KX_STATUS can hold other values too.
  KX_STS_AUXOpenError = 50802,
  KX_STS_AUXReadError = 50803,
  KX_STS_AUXBadCropping = 50808,
  KX_STS_AUXNestedList = 50809,
  KX_STS_AUXMalformed = 50811,
};

}  // namespace Kestrimond
