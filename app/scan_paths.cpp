// scan_paths.cpp - see scan_paths.h.
#include "scan_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarnwick::scan {

namespace {

// The entry's kind without following a symlink: 1 regular file, 2 folder, 0 other.
int entryKind(DIR* folder, const dirent* entry) {
  // The type usually comes with the directory entry, which saves a stat per file. Some file
  // systems leave it as DT_UNKNOWN, and only those entries go on to fstatat. Symlinks land in the
  // default case.
  switch (entry->d_type) {
    case DT_REG:
      return 1;
    case DT_DIR:
      return 2;
    case DT_UNKNOWN:
      break;
    default:
      return 0;
  }
  struct stat info {};
  if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(info.st_mode)) return 1;
  if (S_ISDIR(info.st_mode)) return 2;
  return 0;
}

// Byte order of the full paths: a folder's name compares as name + '/'.
bool comesBefore(const FolderEntry& a, const FolderEntry& b) {
  // Example: the file "a.txt" and the folder "a" share one byte, then '.' (46) meets the implied
  // '/' (47), so "a.txt" comes first. A file "a0" follows the folder, as '0' is 48.
  const std::size_t common = std::min(a.name.size(), b.name.size());
  const int order = std::memcmp(a.name.data(), b.name.data(), common);
  if (order != 0) return order < 0;
  const auto charAfter = [](const FolderEntry& entry, std::size_t at) -> int {
    if (at < entry.name.size()) return static_cast<unsigned char>(entry.name[at]);
    if (at == entry.name.size() && entry.folder) return '/';
    return -1;
  };
  for (std::size_t at = common;; ++at) {
    const int ca = charAfter(a, at);
    const int cb = charAfter(b, at);
    // Two equal entries both reach -1 and give false, the strict ordering std::sort requires.
    if (ca != cb || ca < 0) return ca < cb;
  }
}

std::string asPrefix(const std::string& path) {
  return !path.empty() && path.back() == '/' ? path : path + "/";
}

// Opens `path` as the next level of the walk; false (and the folder noted as
// unreadable) when it cannot be read. A folder already open above it (a bind
// mount looping back) is skipped.
void openLevel(FolderWalk& walk, const std::string& path) {
  // Follows symlinks, so a link given as the root is walked; links further down were already
  // dropped by entryKind.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    walk.unreadable = path;
    return;
  }
  for (const OpenFolder& above : walk.open) {
    // Device and inode identify a folder whatever path led to it. Only the folders on the way down
    // are compared, and the skip leaves no record.
    if (above.device == info.st_dev && above.inode == info.st_ino) return;
  }
  OpenFolder level;
  if (!readFolderSorted(path, level.entries)) {
    walk.unreadable = path;
    return;
  }
  level.prefix = asPrefix(path);
  level.device = info.st_dev;
  level.inode = info.st_ino;
  // This may reallocate `walk.open`, so references to a level or its entries, such as those in
  // nextInFolderWalk, must not be used after openLevel returns.
  walk.open.push_back(std::move(level));
}

}  // namespace

bool readFolderSorted(const std::string& path, std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) return false;
  while (const dirent* entry = ::readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const int kind = entryKind(folder, entry);
    if (kind != 0) entries.push_back({entry->d_name, kind == 2});
  }
  ::closedir(folder);
  std::sort(entries.begin(), entries.end(), comesBefore);
  return true;
}

void beginFolderWalk(FolderWalk& walk, const std::string& root) {
  walk.open.clear();
  walk.unreadable.clear();
  openLevel(walk, root);
}

bool nextInFolderWalk(FolderWalk& walk, InputItem& item) {
  for (;;) {
    // Checked before the open levels, so a folder that failed to open is reported at its own place
    // in the order, ahead of its later siblings.
    if (!walk.unreadable.empty()) {
      item.path = std::move(walk.unreadable);
      item.unreadableFolder = true;
      // A moved-from string has unspecified content; left uncleared, it could report the same
      // folder again.
      walk.unreadable.clear();
      return true;
    }
    if (walk.open.empty()) return false;
    OpenFolder& level = walk.open.back();
    if (level.next == level.entries.size()) {
      walk.open.pop_back();
      continue;
    }
    // `next` moves on before the descent, so the parent resumes at the following entry once the
    // subfolder's level is popped.
    FolderEntry& entry = level.entries[level.next++];
    std::string path = level.prefix + entry.name;
    // Swapping with a temporary gives the storage back, which clear() need not do. `path` must be
    // built before this.
    std::string().swap(entry.name);  // the names already passed are not kept
    if (entry.folder) {
      openLevel(walk, path);
      continue;
    }
    item.path = std::move(path);
    item.unreadableFolder = false;
    return true;
  }
}

bool nextInput(InputWalk& walk, InputItem& item) {
  for (;;) {
    if (walk.inFolder) {
      if (nextInFolderWalk(walk.folder, item)) return true;
      walk.inFolder = false;
    }
    std::string path;
    if (walk.readingList) {
      char* buffer = nullptr;
      std::size_t capacity = 0;
      // getline allocates the buffer, so both outcomes free it. At the end of the list the loop
      // returns to the remaining PATH arguments. A last line without a line feed still counts, and
      // a line "-" is an ordinary file name here.
      const ssize_t length = ::getline(&buffer, &capacity, walk.listInput);
      if (length < 0) {
        std::free(buffer);
        walk.readingList = false;
        continue;
      }
      path.assign(buffer, static_cast<std::size_t>(length));
      std::free(buffer);
      if (!path.empty() && path.back() == '\n') path.pop_back();
      if (path.empty()) continue;
    } else {
      if (walk.nextPath == walk.paths.size()) return false;
      path = walk.paths[walk.nextPath++];
      if (path == "-") {
        walk.sawStandardInput = true;
        walk.readingList = walk.listInput != nullptr;
        continue;
      }
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      beginFolderWalk(walk.folder, path);
      walk.inFolder = true;
      continue;
    }
    // Anything else (missing files, FIFOs and devices too) goes to the
    // decoder, which answers for it.
    item.path = std::move(path);
    // Callers reuse one item, so a flag left from an unreadable folder has to be reset.
    item.unreadableFolder = false;
    return true;
  }
}

}  // namespace tarnwick::scan
