// Seeds of fuzz_metadata: classical blocks written by the production writer.
#include "kxf_seedSupport.h"
#include "support/kxi_metadataDatabase.h"
#include "support/kxi_metadataEditor.h"
#include "support/kxt_zg3SynthFile.h"

using namespace Kestrimond;

int main(int argc, char** argv) {
  const std::string folder = kxf::seedFolder(argc, argv);
  // The editor writes into db, and db is what gets serialised, so every set call has to come
  // before the first writeSeed.
  KXIMetadataDatabase db;
  KXIMetadataEditor editor(db);
  editor.set_input_format("TIFF");
  editor.set_comment("a comment");
  editor.set_input_file_size(12345.0);
  editor.set_z_res(0.5);
  editor.set_string("USER::NOTE", "text of a user record");
  kxf::writeSeed(folder, "records", kxt::zg3ClassicalMetadataBytes(db));
  // A database that no editor touched shows what the writer emits when nothing was set.
  KXIMetadataDatabase empty;
  kxf::writeSeed(folder, "empty", kxt::zg3ClassicalMetadataBytes(empty));
  return 0;
}
