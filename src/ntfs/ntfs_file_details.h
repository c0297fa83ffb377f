// Where a found NTFS file's bytes lie on the medium and which times a
// recovered copy of it takes: the details the recovery report and
// `scan --json` give beside the file's content.
#pragma once

#include <vector>

#include "engine/file_record.h"
#include "engine/record_details.h"
#include "ntfs/ntfs_volume.h"
#include "platform/status.h"

namespace mendwell {

// Where CopyFileContent (ntfs_file_copy.h) reads an entry's bytes: one
// resident run inside its record, or its $DATA runs at the entry's origin
// and cluster size (sparse runs as holes), cut to the entry's size. Results
// as CopyFileContent (38 when the runs end before the size, the runs found
// kept).
Status FileByteRuns(NtfsVolume& volume, const FileRecord& entry, std::vector<ByteRun>* runs);

// The times a recovered file takes: those of its record's
// $STANDARD_INFORMATION, which follow changes to the file's content (the
// entry's own times come from $FILE_NAME, which keeps the moment the file was
// created or renamed); each missing one is taken from the entry. NTFS
// stamps are UTC, to 100 ns.
OriginalTimes NtfsOriginalTimes(NtfsVolume& volume, const FileRecord& entry);

}  // namespace mendwell
