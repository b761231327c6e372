// How the stand-in's file services find a runtime path on this machine.
//
// Every path lands in the configured target directory: "%QB_TARGETPATH%"
// and the drive prefixes "C:\" and "c:\" stand for it, a path without prefix
// is taken relative to it, and backslashes separate components as slashes
// do. Blanks are ordinary characters. A path that would leave the target
// directory is refused: ".." above its top, another drive, a rooted path.
//
// The file is opened one component at a time, each beneath the folder
// opened before it and without following links, so a folder swapped for a
// link while a file is opened carries nothing out of the target directory;
// a link anywhere in the path is refused. Only a regular file is opened: a
// FIFO, a device or a folder in the file's place is refused without waiting
// on it.
#pragma once

#include <string>

namespace qbstandin {

// Lexical part: the path relative to the target directory, components joined
// by '/', or false when the path is refused or names no file.
bool MapRuntimePathLexically(const char* path, std::string* relative);

enum class PathOpen {
  Opened,         // *fd is the file's descriptor
  Refused,        // outside the target directory, a link, or no regular file
  FolderMissing,  // a folder on the way does not exist (or is a file)
  Failed,         // the open itself failed: *error holds errno
};

// Opens the runtime path with the open flags (O_RDONLY, or O_WRONLY with
// O_CREAT and O_TRUNC; close-on-exec is added) beneath targetDirectory.
PathOpen OpenRuntimePath(const std::string& targetDirectory, const char* path, int flags, int* fd,
                         int* error);

}  // namespace qbstandin
