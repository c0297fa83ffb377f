// Reading a found file's content back: its resident value, or its clusters
// run by run through a 64 KiB buffer, into a file or a memory buffer.
#pragma once

#include <cstdint>

#include "engine/copy_sink.h"
#include "engine/file_record.h"
#include "ntfs/ntfs_volume.h"

namespace mendwell {

// Copies an entry's content to the sink. A resident value (the entry's
// record at `location`) goes in one piece, cut to the entry's size, and no
// progress is reported (*resident is set so that the caller reports once).
// Otherwise the runs of the record's $DATA are read at the entry's origin
// and cluster size, chunk by chunk; each chunk is cut to the bytes of the
// file still to deliver, then progress is reported as done x 100 / min(size,
// sink capacity). Sparse runs deliver zeros. Never more than the entry's
// size or the sink's capacity is delivered; an entry of size 0 delivers
// nothing. Results: 0; the run lookup's result (-1, -100, read error); 87
// for an entry without a usable cluster size; 30 when a read returns
// nothing; 38 when the runs end before the size (what they held was
// delivered); the reader's or the sink's error; a progress answer.
Status CopyFileContent(NtfsVolume& volume, const FileRecord& entry, CopySink& sink, const CopyProgress& progress,
                       bool* resident = nullptr);

}  // namespace mendwell
