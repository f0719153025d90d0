#pragma once
// Whole-file replacement that readers never see half-done, and deletion with a message-ready error.

#include <filesystem>
#include <functional>
#include <string>

namespace sorvolith::files {

// Asked with the file about to be replaced, just before the new content takes its place; false leaves
// everything as it was.
using ReplaceCheck = std::function<bool(const std::filesystem::path& target)>;

// Makes path hold exactly text: writes a new temporary file beside it, "<file name>.~sorvolith-<random>.partial"
// (created exclusively, never through a link), flushes it to disk, renames it over the file and flushes the
// folder entry, so that the file holds the old or the new content even after a crash, and writers of the
// same path never share a file. Where path is a symbolic link, the link stays: the file it leads to, resolved
// once through every link, is replaced in its own folder; a link that leads nowhere is not followed.
// The new file keeps who may use the file it replaces: its owner where the saver may give it (root), its
// group where the saver belongs to it, its permission bits (without set-id bits) and its POSIX access list;
// where the owner or the group cannot be kept, neither the saver nor the saver's group gains a permission the
// old file did not give it. A file that its user may not write (access with W_OK says no) is not replaced,
// nor one whose access list cannot be read or given to the new file. Creates missing parent folders.
// Removes the temporary files of earlier writers into that folder that were killed midway (regular files
// with that naming only, last written more than five minutes ago). On failure: "could not write " + the
// file's path (the link's target for a link), the old content is unchanged and no temporary file of this
// call remains; error is left alone on success.
bool replaceFile(const std::filesystem::path& path, const std::string& text, std::string& error);

// The same, asking stillReplaceable before the rename. When it says no, or path has become a link that leads
// nowhere: false with refused set and no error text, nothing changed.
bool replaceFile(const std::filesystem::path& path, const std::string& text, std::string& error,
                 const ReplaceCheck& stillReplaceable, bool& refused);

// Like replaceFile, but puts the new file in place only while nothing is at path: whatever appeared there
// since the caller found the name free (another process saving a name that cleans to the same file) is never
// replaced. Then false with taken set, and no error text; any other failure as replaceFile. Works without
// renameat2's RENAME_NOREPLACE and without hard links: path is then reserved by an empty file first, which
// a failed write removes again.
bool createFile(const std::filesystem::path& path, const std::string& text, std::string& error, bool& taken);

// Deletes the file at path. A missing file is a failure: "could not delete " + file name.
bool deleteNamedFile(const std::filesystem::path& path, std::string& error);

}  // namespace sorvolith::files
