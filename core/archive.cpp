/*
 * Reads archives through a linked registry of formats: OpenArchive picks the first format whose
 * probe accepts the name, then NextArchiveEntry and ReadArchiveEntry step through its entries, and
 * CloseArchive ends the session. The handle keeps a copy of the last entry listed plus a
 * haveCurrent flag. Each ReadArchiveEntry call needs a fresh NextArchiveEntry first, because
 * reading clears that flag. ReadWholeArchiveEntry wraps the sequence to extract one named entry
 * into a block freed with FreeArchiveBlock. SplitArchivePath splits a path such as
 * "pack.zip/dir/img.png" at an archive file that exists.
 */
#include "core/archive.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace lmx {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isRegularFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isArchiveExtension(const char* ext) {
  const ArchiveFormatRegistry* reg = ArchiveFormats();
  for (const ArchiveFormatEntry* e = reg->first; e; e = e->next)
    if (ExtensionListHas(e->extensions, ext)) return true;
  return false;
}

}  // namespace

// Case-insensitive, and '/' matches '\\', so "a/B" equals "A\\b". A null on either side returns
// false.
bool SameEntryName(const char* a, const char* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    const char ca = *a, cb = *b;
    if (isSeparator(ca) && isSeparator(cb)) continue;
    if (std::tolower(static_cast<unsigned char>(ca)) != std::tolower(static_cast<unsigned char>(cb))) return false;
    if (!ca) return true;
  }
}

ArchiveHandle* OpenArchive(const char* name, uint32_t flags) {
  if (!name) return nullptr;
  ArchiveFormatRegistry* reg = ArchiveFormats();
  for (const ArchiveFormatEntry* e = reg->first; e; e = e->next) {
    if (!e->probe || !e->probe(reg, name)) continue;
    // calloc starts the handle zeroed with haveCurrent false. A probe-only handle is returned
    // without being opened.
    auto* h = static_cast<ArchiveHandle*>(std::calloc(1, sizeof(ArchiveHandle)));
    if (!h) return nullptr;
    h->format = e;
    if (!(flags & kArchiveProbeOnly)) {
      if (!e->open || !e->open(reg, h, name)) {
        // The format cleans up after a failed open.
        std::free(h);
        return nullptr;
      }
    }
    return h;
  }
  return nullptr;
}

bool NextArchiveEntry(ArchiveHandle* handle, ArchiveEntryRecord* entry) {
  if (!handle || !handle->format || !entry) return false;
  // The entry's `next` is its list link; the descriptor's word is the function.
  const ArchiveNextFn next = static_cast<const ArchiveFormatDescriptor&>(*handle->format).next;
  if (!next) return false;
  // The entry is zeroed before the format fills it. Both names are then forced to end in a
  // terminator, and backslashes in the file name become '/'. ReadArchiveEntry later hands the copy
  // kept in the handle back to the format.
  std::memset(entry, 0, sizeof *entry);
  if (!next(ArchiveFormats(), handle, entry)) {
    // At the end of the list, or on failure, there is no current entry, so a following read fails.
    handle->haveCurrent = false;
    return false;
  }
  entry->fileName[sizeof entry->fileName - 1] = 0;
  entry->alternateName[sizeof entry->alternateName - 1] = 0;
  for (char* p = entry->fileName; *p; ++p)
    if (*p == '\\') *p = '/';
  handle->current = *entry;
  handle->haveCurrent = true;
  return true;
}

bool ReadArchiveEntry(ArchiveHandle* handle, uint32_t flag, void* buffer, uint32_t size) {
  if (!handle || !handle->format || !handle->format->read || !handle->haveCurrent) return false;
  // Extracting a nonzero size requires a buffer.
  if ((flag & kArchiveExtract) && !buffer && size) return false;
  // The flag is cleared before the format reads, so each listed entry can be read at most once,
  // even when the read fails.
  handle->haveCurrent = false;
  return handle->format->read(&handle->current, ArchiveFormats(), handle, flag, buffer, size) != 0;
}

void CloseArchive(ArchiveHandle* handle) {
  if (!handle) return;
  if (handle->format && handle->format->close)
    handle->format->close(handle->haveCurrent ? &handle->current : nullptr, ArchiveFormats(), handle);
  std::free(handle);
}

uint8_t* ReadWholeArchiveEntry(const char* archiveName, const char* entryName, ArchiveEntryRecord* work,
                               uint32_t* size) {
  if (size) *size = 0;
  if (!archiveName || !entryName || !*entryName) return nullptr;
  ArchiveHandle* h = OpenArchive(archiveName, 0);
  if (!h) return nullptr;
  ArchiveEntryRecord local;
  ArchiveEntryRecord* rec = work ? work : &local;
  uint8_t* block = nullptr;
  // Entries that do not match are passed over with a flag-0 read; if that read fails, the search
  // ends. When nothing matches, the result is null with *size left at 0.
  while (NextArchiveEntry(h, rec)) {
    if (!SameEntryName(rec->fileName, entryName)) {
      if (!ReadArchiveEntry(h, 0, nullptr, 0)) break;
      continue;
    }
    // The declared size bounds what is extracted; it is never trusted for an
    // allocation above the cap (a crafted header may claim gigabytes).
    const uint32_t declared = rec->sizeLow;
    if (rec->sizeHigh != 0 || declared > kMaxArchiveEntryBytes) break;
    // calloc: bytes the format does not fill read as zero, never as old heap.
    block = static_cast<uint8_t*>(std::calloc(declared ? declared : 1, 1));
    if (!block) break;
    if (!ReadArchiveEntry(h, kArchiveExtract, block, declared)) {
      std::free(block);
      block = nullptr;
      break;
    }
    // *size is set only on success. An empty entry returns a 1-byte block with a size of 0.
    if (size) *size = declared;
    break;
  }
  CloseArchive(h);
  return block;
}

void FreeArchiveBlock(void* block) { std::free(block); }

bool SplitArchivePath(const char* path, std::string* archiveName, std::string* entryName) {
  if (archiveName) archiveName->clear();
  if (entryName) entryName->clear();
  if (!path || !*path) return false;
  const std::string p(path);
  bool qualified = false;
  std::string archive, entry;
  size_t begin = 0;
  // Every component that ends in a registered archive extension is tested as a file, and the last
  // existing one wins. A later archive-like component that is not a file clears the earlier match.
  // So for "a.zip/b.zip/c.png", if a.zip exists but b.zip is not a file, the result is false. A
  // bare "a.zip" also fails, because its entry is empty.
  while (begin <= p.size()) {
    size_t end = begin;
    while (end < p.size() && !isSeparator(p[end])) ++end;
    const std::string component = p.substr(begin, end - begin);
    const size_t dot = component.rfind('.');
    if (dot != std::string::npos && dot + 1 < component.size() &&
        isArchiveExtension(component.c_str() + dot + 1)) {
      qualified = true;
      std::string candidate = p.substr(0, end);
      bool found = isRegularFile(candidate);
      if (!found && candidate.find('\\') != std::string::npos) {
        // Backslash-separated paths are accepted too.
        for (char& c : candidate)
          if (c == '\\') c = '/';
        found = isRegularFile(candidate);
      }
      if (found) {
        archive = candidate;
        entry = end < p.size() ? p.substr(end + 1) : std::string();
      } else {
        archive.clear();
        entry.clear();
      }
    }
    if (end >= p.size()) break;
    begin = end + 1;
  }
  if (!qualified || archive.empty() || entry.empty()) return false;
  if (archiveName) *archiveName = archive;
  if (entryName) *entryName = entry;
  return true;
}

const ArchiveFormatEntry* FindArchiveFormatByExtension(const char* extension) {
  if (!extension) return nullptr;
  // Formats are checked in registry order, and the first whose extension list holds the extension
  // is returned.
  for (const ArchiveFormatEntry* e = ArchiveFormats()->first; e; e = e->next)
    if (ExtensionListHas(e->extensions, extension)) return e;
  return nullptr;
}

int ArchiveExtensionAt(const ArchiveFormatEntry* entry, char* buffer, size_t capacity, int index) {
  const char* ext = entry ? ExtensionAt(entry->extensions, index) : nullptr;
  if (!ext) return 0;
  // The copy is cut to capacity-1 characters and terminated. The result is still 1 when the buffer
  // is null or the copy was cut short, and 0 only when no extension exists at index.
  if (buffer && capacity) {
    std::strncpy(buffer, ext, capacity - 1);
    buffer[capacity - 1] = 0;
  }
  return 1;
}

}  // namespace lmx
