// Rewrites a ZG2 file with new metadata: the input is opened and indexed once, the new
// file is written through the optimizer with every coded band copied as stored. The
// input is never changed; a failed rewrite leaves no output behind.
#pragma once

#include <memory>

#include "support/kx_status.h"

namespace Kestrimond {

class KXFileSpec;
class KXIInterruptDelegate;
class KXIMaskSource;
class KXIMetadataDatabase;
class KXIOStreamInf;
class KXIProgressDelegate;
class ZG2FileDBInfo;
class ZG2Optimizer;

class ZG2Editor {
public:
  // Throws KXUtilException(8) when the file spec cannot be copied.
  ZG2Editor(const KXFileSpec& input, KXIProgressDelegate* progress, KXIInterruptDelegate* interrupt);
  ~ZG2Editor();
  ZG2Editor(const ZG2Editor&) = delete;
  ZG2Editor& operator=(const ZG2Editor&) = delete;

  // Opens and indexes the input (50717 when it cannot be opened) and prepares the
  // optimizer. The input's own metadata tells whether its Huffman tables are
  // enciphered (they are then copied as stored, never re-coded) and dithered.
  KX_STATUS initialize();
  // The input's metadata block into db (emptied first); no block leaves db empty.
  // 50716 when the input cannot be positioned or read.
  KX_STATUS getMetadata(KXIMetadataDatabase& db);
  // Sorts db and keeps a copy as the metadata of the output.
  KX_STATUS setMetadata(KXIMetadataDatabase& db);
  // The new file at output, made beside it under a temporary name and renamed into
  // place once complete (50718 when it cannot be created); nothing is left on failure.
  KX_STATUS execute(const KXFileSpec& output);
  // The new file onto the caller's open, seekable stream, from its offset 0. The stream
  // stays open and is not deleted on failure.
  KX_STATUS execute(KXIOStreamInf& output);
  KX_STATUS setIconBias(int bias, KXIMaskSource* mask);

  // The writer behind the editor, for crops, record sizes and bin limits; null before
  // initialize.
  ZG2Optimizer* getOptimizer() const { return m_optimizer.get(); }
  // The kept metadata, or null when setMetadata was not called.
  const KXIMetadataDatabase* getKeptMetadata() const { return m_metadata.get(); }

private:
  std::unique_ptr<ZG2Optimizer> m_optimizer;
  std::unique_ptr<KXIMetadataDatabase> m_metadata;
  std::unique_ptr<ZG2FileDBInfo> m_database;
  std::unique_ptr<KXFileSpec> m_input;
  KXIOStreamInf* m_stream = nullptr;
  KXIProgressDelegate* m_progress;
  KXIInterruptDelegate* m_interrupt;
};

}  // namespace Kestrimond
