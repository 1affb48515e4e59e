// scan_paths.h - the images tarnwick-scan reads, in order: the PATH arguments,
// folders walked recursively, and paths read from standard input for "-".
//
// Nothing is listed ahead: a walk holds the sorted names of the folders on
// its way down (one folder's names, in a flat tree), so any number of files
// streams in bounded memory.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarnwick::scan {

struct FolderEntry {
  std::string name;
  bool folder = false;  // else a regular file
};

// The regular files and subfolders of the folder `path` (symlinks and every
// other kind of entry left out) sorted so that their full paths come in byte
// order, as `LC_ALL=C sort` puts them: a folder's name sorts as if it ended
// in '/'. False when the folder cannot be read.
bool readFolderSorted(const std::string& path, std::vector<FolderEntry>& entries);

struct OpenFolder {
  std::string prefix;  // the folder's path ending in '/'
  std::vector<FolderEntry> entries;
  std::size_t next = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// A depth-first walk of one folder given as a PATH.
struct FolderWalk {
  std::vector<OpenFolder> open;  // the root first
  std::string unreadable;        // a folder that could not be read, to report next
};

// One path the scan reads, or a folder it could not read (reported as missing).
struct InputItem {
  std::string path;
  bool unreadableFolder = false;
};

void beginFolderWalk(FolderWalk& walk, const std::string& root);
// The next item of the walk in path order; false when it is done.
bool nextInFolderWalk(FolderWalk& walk, InputItem& item);

// Every input of a run: the PATH arguments in order, each folder among them
// walked, "-" replaced by the lines of `listInput` (a line feed ends a path;
// empty lines are skipped), each of those walked too when it is a folder.
struct InputWalk {
  std::vector<std::string> paths;
  std::size_t nextPath = 0;
  std::FILE* listInput = nullptr;  // nullptr: "-" is skipped (and sawStandardInput set)
  bool readingList = false;
  bool sawStandardInput = false;
  bool inFolder = false;
  FolderWalk folder;
  std::string line;
};

// The next input; false when there are none left.
bool nextInput(InputWalk& walk, InputItem& item);

}  // namespace tarnwick::scan
