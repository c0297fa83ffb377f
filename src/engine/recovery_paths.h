// Where recovered files go: destination/category/name, made unique, with
// names from the medium made safe first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/file_record.h"
#include "platform/status.h"

namespace mendwell {

// The longest name a Linux file system takes (NAME_MAX), in bytes.
inline constexpr size_t kMaxFileNameBytes = 255;

// A name from the medium made safe to use as one path component: "/" and
// control bytes become "_", and "", "." and ".." become "_", so that no
// recovered name can leave the folder it is written into. A name longer
// than kMaxFileNameBytes is cut at a character boundary before its
// extension (a long extension is cut with it), so that it can be created.
std::string SafeFileName(std::string_view name);

// The path itself when nothing exists there, else the first free
// "base(n).ext" for n = 1, 2, 3, ...; the base is cut (at a character
// boundary) where the name would pass kMaxFileNameBytes.
std::string UniquePath(const std::string& path);

// The number of "/" and "\" characters in a path, its last character not
// counted: the depth base engines receive with Recover.
int32_t CountSeparators(std::string_view path);

// Creates the folder that will hold a file (with all missing levels); a
// path without a folder part needs none.
Status CreateParentFolder(const std::string& path);

// destination/category/name for a record (category from the name's
// extension; folders go under "others"), made unique.
std::string RecoveryDestination(const std::string& destination, const FileRecord& record);

// An original folder path as GetPath gives it ("a/b/", "" at the top) made
// safe name by name: every name between "/" goes through SafeFileName, so
// the result ("a/b/") stays below whatever folder it is appended to.
std::string SafeRelativeFolder(std::string_view folder);

// Where a record goes when the original folders are kept: destination/
// <original folders>/name, carved files (which have no folders) under
// destination/carved/<category>/; made unique.
std::string TreeDestination(const std::string& destination, const FileRecord& record,
                            const std::string& originalFolder);

}  // namespace mendwell
