// How the stand-in's file services find a runtime path on this machine.
//
// Every path lands in the configured target directory: "%QB_TARGETPATH%"
// and the drive prefixes "C:\" and "c:\" stand for it, a path without prefix
// is taken relative to it, and backslashes separate components as slashes
// do. Blanks are ordinary characters. A path that would leave the target
// directory is refused: ".." above its top, another drive, a rooted path,
// and a folder inside it that is a symbolic link to somewhere outside.
#pragma once

#include <string>

namespace qbstandin {

// Lexical part: the path relative to the target directory, components joined
// by '/', or false when the path is refused or names no file.
bool MapRuntimePathLexically(const char* path, std::string* relative);

enum class PathMapping { Mapped, Refused, FolderMissing };

// Full mapping into targetDirectory, including the check that the folder the
// file lies in resolves inside the target directory.
PathMapping MapRuntimePath(const std::string& targetDirectory, const char* path,
                           std::string* hostPath);

}  // namespace qbstandin
