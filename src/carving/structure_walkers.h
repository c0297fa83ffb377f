// Structure walkers: the exact length of a carved file, read from the
// file's own structure (segment, chunk, box, block or page lengths) instead
// of guessed from an end marker or the next file's start.
//
// A walker reads through a FileReader: offsets count from the file's first
// byte, bytes arrive through one window buffer (the carving context's
// scratch buffer in a scan), and nothing past the reader's limit (the
// smaller of the type's cap and the bytes left on the medium) is ever read.
// Walkers jump from one length field to the next, so a long video costs a
// few window reads, not a pass over every byte; only formats that have no
// length for a part (JPEG's entropy-coded data, PDF's body, compressed
// streams) are read through.
//
// A walker answers one of three ways (WalkResult): the exact size; "does
// not know this file" (a variant it does not read, e.g. an MP4 box whose
// size runs to the end of the file), after which the size rule decides as
// if there were no walker; or "broken": the structure is damaged or runs
// past the medium or the cap, after which the size rule decides and the
// record is marked not intact.
#pragma once

#include <cstdint>

#include "carving/carve_context.h"
#include "platform/byte_view.h"

namespace mendwell {

// Where a FileReader's bytes come from: sectors of one file, numbered from
// the file's first sector.
class FileSectorSource {
 public:
  virtual ~FileSectorSource() = default;
  // Reads count sectors from fileSector on into buffer. 0 when all
  // arrived; any other status ends the walk.
  virtual Status ReadFileSectors(uint64_t fileSector, uint32_t count, uint8_t* buffer) = 0;
};

// The sectors of the file being carved, read through the context's reader
// from its start sector on; each read is reported through the context's
// progress callback (its answer is kept as the cancel result).
class ContextSectorSource final : public FileSectorSource {
 public:
  explicit ContextSectorSource(CarveContext& context) : context_(context) {}
  Status ReadFileSectors(uint64_t fileSector, uint32_t count, uint8_t* buffer) override;

 private:
  CarveContext& context_;
};

// A file held in memory (tests, fuzz targets). Sectors past its end read
// as zeros up to the next sector boundary.
class MemorySectorSource final : public FileSectorSource {
 public:
  MemorySectorSource(ByteView bytes, uint32_t sectorSize) : bytes_(bytes), sectorSize_(sectorSize) {}
  Status ReadFileSectors(uint64_t fileSector, uint32_t count, uint8_t* buffer) override;

 private:
  ByteView bytes_;
  uint32_t sectorSize_;
};

// Random access to the bytes of one file through a window buffer.
class FileReader {
 public:
  // window: the buffer (at least two sectors; a whole number of sectors is
  // used); limit: bytes the file may span from its first byte.
  FileReader(FileSectorSource& source, uint32_t sectorSize, uint64_t limit, uint8_t* window, size_t windowBytes);

  uint64_t limit() const { return limit_; }
  // The largest length At() can always deliver in one view.
  size_t maxView() const { return windowBytes_ - sectorSize_; }
  // True once a read failed or the progress callback asked to stop.
  bool failed() const { return failed_; }

  // The bytes [offset, offset + length), cut at the limit; empty when
  // offset is at or past the limit or a read failed. length is at most
  // maxView(). The view stays valid until the next call.
  ByteView At(uint64_t offset, size_t length);
  // As many bytes from offset as the window holds after loading it there
  // (at least one unless At() would give an empty view).
  ByteView From(uint64_t offset);

 private:
  bool Load(uint64_t offset);

  FileSectorSource& source_;
  uint32_t sectorSize_;
  uint64_t limit_;
  uint8_t* window_;
  size_t windowBytes_;
  uint64_t windowStart_ = 0;  // file offset of window_[0]
  size_t windowFill_ = 0;     // valid bytes in the window
  bool failed_ = false;
};

enum class WalkOutcome : uint8_t {
  kExact,    // size is the file's length
  kUnknown,  // the walker does not read this variant; the size rule decides
  kBroken,   // damaged or cut short; the size rule decides, the file is not intact
};

struct WalkResult {
  WalkOutcome outcome = WalkOutcome::kUnknown;
  uint64_t size = 0;
};

// A walker: the file's length from its structure. first holds the file's
// first sector (as the header test saw it).
using StructureWalker = WalkResult (*)(FileReader& file, ByteView first);

// The walkers, one per format family. Each is listed in the catalogue row
// of its formats.
WalkResult WalkJpeg(FileReader& file, ByteView first);
WalkResult WalkPng(FileReader& file, ByteView first);
WalkResult WalkGif(FileReader& file, ByteView first);
WalkResult WalkTiff(FileReader& file, ByteView first);
WalkResult WalkPsd(FileReader& file, ByteView first);
WalkResult WalkBmp(FileReader& file, ByteView first);
WalkResult WalkIcon(FileReader& file, ByteView first);
WalkResult WalkPdf(FileReader& file, ByteView first);
WalkResult WalkZip(FileReader& file, ByteView first);
WalkResult WalkRar(FileReader& file, ByteView first);
WalkResult Walk7z(FileReader& file, ByteView first);
WalkResult WalkGzip(FileReader& file, ByteView first);
WalkResult WalkIsoMedia(FileReader& file, ByteView first);
WalkResult WalkRiff(FileReader& file, ByteView first);
WalkResult WalkFlv(FileReader& file, ByteView first);
WalkResult WalkMatroska(FileReader& file, ByteView first);
WalkResult WalkMpegProgram(FileReader& file, ByteView first);
WalkResult WalkMpegAudio(FileReader& file, ByteView first);
WalkResult WalkMxf(FileReader& file, ByteView first);
WalkResult WalkRealMedia(FileReader& file, ByteView first);
WalkResult WalkAsf(FileReader& file, ByteView first);
WalkResult WalkSqlite(FileReader& file, ByteView first);
WalkResult WalkSwf(FileReader& file, ByteView first);
WalkResult WalkCompound(FileReader& file, ByteView first);

}  // namespace mendwell
