#pragma once
// Whole-file replacement that readers never see half-done, and deletion with a message-ready error.

#include <filesystem>
#include <string>

namespace sorvolith::files {

// Makes path hold exactly text: writes a new temporary file path + ".~sorvolith-<random>.partial" (created
// exclusively, never through a link), flushes it to disk, renames it over path and flushes the folder entry,
// so that path holds the old or the new content even after a crash, and writers of the same path never share
// a file. Creates missing parent folders. Removes the temporary files of earlier writers into that folder
// that were killed midway (regular files with that naming only, last written more than five minutes ago).
// On failure: "could not write " + path, the old content is unchanged and no temporary file of this call
// remains; error is left alone on success.
bool replaceFile(const std::filesystem::path& path, const std::string& text, std::string& error);

// Like replaceFile, but puts the new file in place only while nothing is at path: whatever appeared there
// since the caller found the name free (another process saving a name that cleans to the same file) is never
// replaced. Then false with taken set, and no error text; any other failure as replaceFile. Works without
// renameat2's RENAME_NOREPLACE and without hard links: path is then reserved by an empty file first, which
// a failed write removes again.
bool createFile(const std::filesystem::path& path, const std::string& text, std::string& error, bool& taken);

// Deletes the file at path. A missing file is a failure: "could not delete " + file name.
bool deleteNamedFile(const std::filesystem::path& path, std::string& error);

}  // namespace sorvolith::files
