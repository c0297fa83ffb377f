// Size rules: how many bytes belong to a file whose first sector the
// signature catalogue recognised.
//
// Files are taken to start on a sector boundary and to be stored
// contiguously. Where a format states its length in its header, that length
// is believed; otherwise the rule reads ahead, one 64 KiB block at a time
// into the context's scratch buffer, until it meets the format's end
// marker, the start of another recognised file, a file-system structure,
// the type's size cap or the end of the device.
//
// No rule allocates memory or reads outside the device. Each read-ahead
// block is reported through the context's progress callback; a non-zero
// answer is kept as the context's cancelResult and ends the rule with the
// size reached so far.
#pragma once

#include <cstdint>

#include "carving/carve_context.h"
#include "carving/signature_catalogue.h"
#include "platform/byte_view.h"

namespace mendwell {

// What measuring a file found: its size in bytes, and whether its
// structure held (false when the row's walker found it damaged or cut short).
struct Measurement {
  uint64_t size = 0;
  bool intact = true;
};

// Measures the file of row `entry` (its test gave `code`) whose first sector
// is `firstSector` (at most context.sectorSize bytes are looked at). The
// row's structure walker gives the exact size; when there is none, or it
// does not know the file, or finds it damaged, the row's size rule
// decides. The caller sets context.startSector = context.currentSector =
// the file's first sector, the progress fields, the reader and the scratch
// buffer (without them only the header rules can measure; read-ahead rules
// give one sector). The size never passes the row's cap nor the end of the
// device; a row that is never carved measures 0.
Measurement MeasureFile(CarveContext& context, const SignatureEntry& entry, FileTypeCode code,
                        ByteView firstSector);

// The same for the first row that yields code; the size alone.
uint64_t MeasureFile(CarveContext& context, FileTypeCode code, ByteView firstSector);

// Walks the sectors of a read-ahead block: for each, advances
// context.currentSector by one and stops at the first sector that starts a
// recognised file or is a file-system structure, adding its offset in the
// block to *size. False when the block holds none.
bool FindNextFileStart(CarveContext& context, ByteView block, uint64_t* size);

// The same, except that MPEG stream starts do not stop the walk (a program
// stream repeats its pack headers).
bool FindNextFileStartMpeg(CarveContext& context, ByteView block, uint64_t* size);

}  // namespace mendwell
