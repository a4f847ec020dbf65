// Seed files shared by the JPEG 2000 seed programs: raw codestreams of OpenJPEG in
// several layouts, the same wrapped in hand-built JP2 and JPX files (metadata boxes, a
// ZBQG payload), and JP2 files written by GDAL (GeoJP2, GML, XML boxes).
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "j2k/MDBox.h"
#include "kxf_seedSupport.h"
#include "support/kxt_j2kBytes.h"

namespace kxf {

inline std::vector<std::pair<std::string, kxt::Bytes>> j2kCodestreamSeeds() {
  using kxt::J2KEncodeOptions;
  std::vector<std::pair<std::string, kxt::Bytes>> seeds;
  J2KEncodeOptions tiled{.width = 40, .height = 30, .tileWidth = 16, .tileHeight = 16, .layers = 2};
  seeds.emplace_back("tiled", kxt::encodeJ2K(tiled));
  J2KEncodeOptions rgb{.width = 24, .height = 20, .components = 3, .resolutions = 4, .layers = 3, .order = 2,
                       .codeblockWidth = 16, .codeblockHeight = 16, .mct = true, .plt = true, .tlm = true};
  seeds.emplace_back("rgb-mct-plt-tlm", kxt::encodeJ2K(rgb));
  J2KEncodeOptions signed12{.width = 33, .height = 17, .components = 2, .depth = 12, .isSigned = true,
                            .originX = 5, .originY = 3, .irreversible = true, .sop = true, .eph = true};
  seeds.emplace_back("signed12-97-sop-eph", kxt::encodeJ2K(signed12));
  J2KEncodeOptions precincts{.width = 48, .height = 32, .components = 4, .tileWidth = 32, .tileHeight = 32,
                             .layers = 2, .order = 4, .precincts = {32, 32, 16, 16, 8, 8}};
  seeds.emplace_back("cmyk-precincts-cprl", kxt::encodeJ2K(precincts));
  return seeds;
}

// A ZBQG payload with a geo chunk.
inline kxt::Bytes zbqgPayload() {
  Kestrimond::MDBox box(new Kestrimond::GeoMDChunk(0, 500000.5, 4200000.25, 30.0, -30.0, 0.0, 0.0));
  kxt::Bytes bytes(box.GetMDBoxLen());
  uint32_t length = uint32_t(bytes.size());
  if (!box.WriteMDBox(bytes.data(), length))
    return {};
  bytes.resize(length);
  return bytes;
}

// A JPX file: reader requirements-free header, metadata boxes (XML, label and number
// list in an association, a ZBQG uuid box) and the codestream.
inline kxt::Bytes jpxWithMetadata(const kxt::Bytes& codestream) {
  using namespace kxt;
  const Bytes zbqUuid(Kestrimond::GeoMDChunk::ZBQ_UUID, Kestrimond::GeoMDChunk::ZBQ_UUID + 16);
  const Bytes extra = concat({box("xml ", text("<a>metadata</a>")),
                              box("asoc", concat({box("lbl ", text("gml.data")),
                                                  box("asoc", concat({box("lbl ", text("gml.root-instance")),
                                                                      box("xml ", text("<gml/>"))})),
                                                  box("nlst", be32(0x01000000))})),
                              box("uuid", concat({zbqUuid, zbqgPayload()}))});
  return concat({jp2Signature(), fileType("jpx ", {"jpx ", "jp2 "}),
                 box("jp2h", concat({imageHeader(40, 30, 1, 8), colourEnum(17)})), extra, box("jp2c", codestream)});
}

inline void writeJ2KSeeds(const std::string& folder) {
  const auto codestreams = j2kCodestreamSeeds();
  for (const auto& [name, code] : codestreams)
    writeSeed(folder, name + ".j2c", code);
  writeSeed(folder, "tiled.jp2", kxt::jp2File(codestreams[0].second, 1, 17));
  writeSeed(folder, "rgb.jp2", kxt::jp2File(codestreams[1].second, 3, 16));
  writeSeed(folder, "metadata.jpx", jpxWithMetadata(codestreams[0].second));
  // GDAL: GeoJP2 and GML boxes, an XML box of its metadata, tiles and layers.
  const std::string path = folder + "/.gdal.jp2";
  const std::vector<std::pair<std::string, std::vector<std::string>>> gdal = {
      {"gdal-gray", {"GeoJP2=YES", "GMLJP2=NO", "RESOLUTIONS=3"}},
      {"gdal-gml-rgb", {"GeoJP2=NO", "GMLJP2=YES", "BLOCKXSIZE=32", "BLOCKYSIZE=32", "QUALITY=20,50"}},
  };
  for (const auto& [name, options] : gdal) {
    kxt::writeGdalJp2(path, 40, 30, name == "gdal-gray" ? 1 : 3, options);
    writeSeed(folder, name + ".jp2", readWholeFile(path));
    std::remove(path.c_str());
    std::remove((path + ".aux.xml").c_str());
  }
}

}  // namespace kxf
