// The disk cache: entry paths, reading and writing entries, and emptying the cache.
//
// An entry is three files beside each other: P (the body as fetched), P + ".headers~" (the
// content type, bytes only) and P + ".min~" (the processed body). Each file is written under
// a temporary name in its directory and renamed into place, so a concurrent reader sees either
// a whole old file, a whole new one, or none. No lock guards the cache.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include <sys/types.h>

#include "http/message.h"
#include "lexkit/err.h"

namespace quenzo::proxy {

// The content types whose minified variant is served: exact, case-sensitive membership.
// Filled once at startup before serving; only read afterwards.
extern std::unordered_set<std::string> MinifiedContentTypes;

// The entry path (the body file) for a request: cacheDir / host / raw query / decoded path,
// each part cleaned as a rooted path so that ".." cannot climb out of it, then ':' replaced by
// '_' below cacheDir. The result always lies strictly inside cacheDir. It is "" when no part
// contributes anything (the entry would be cacheDir itself, its files beside it); a part that
// holds a NUL byte keeps it. Both make the entry unusable: see cacheableEntry.
std::string cachePath(std::string_view cacheDir, std::string_view host, std::string_view rawQuery,
                      std::string_view path);

// False for entry paths the cache must neither read nor write: "" and paths holding a NUL byte
// (a system call would see the path cut short at the NUL and touch another entry).
// loadFromCache treats such an entry as missing and saveToCache fails each step.
bool cacheableEntry(std::string_view entryPath);

// False for requests that must bypass the cache although they get an entry path: a path
// written with an encoded separator ("%2F", "%5C", any case) or an encoded NUL ("%00"), whose
// decoded form would share the entry of another resource, and requests whose decoded path,
// query or host holds a NUL byte.
bool cacheableRequest(const http::Request& r);

struct CacheEntry {
  std::string body;         // the processed body or the fetched one (see loadFromCache)
  std::string contentType;  // the stored content type, as stored
  bool found = false;
};

// Reads the entry at entryPath: its content type, then the processed body when that type is
// in MinifiedContentTypes and the fetched body otherwise. Not found when either read fails.
CacheEntry loadFromCache(const std::string& entryPath);

// loadFromCache into the caller's strings, whose capacity is reused: true when found. Both
// hold something unspecified otherwise.
bool loadFromCache(const std::string& entryPath, std::string& contentType, std::string& body);

// Writes the entry at entryPath: creates its directory (0777), then the content-type file,
// the fetched body and the processed body (0777), each step tried whatever the earlier ones
// did. Each failure is logged as "Error saving to cache: %v".
void saveToCache(const std::string& entryPath, std::string_view processed, std::string_view fetched,
                 std::string_view contentType);

// Empties the cache directory dir: renames it to a sibling "<name>.old-<nanoseconds>",
// re-creates it (0755) and deletes the old tree on a background thread. A missing dir is just
// created. When the re-creation fails the old directory is renamed back and the error returned.
[[nodiscard]] lexkit::Err purgeCache(const std::string& dir);

// The handler of "/purge" for the cache directory dir (any method, any query): 200 "cache
// cleared" and the counters reset, or 500 "error purging cache".
http::Handler GetPurgeCacheHandler(std::string dir);

// Creates dir and every missing parent with the permission bits perm (the umask applies). An
// existing directory is not an error; an existing file of that name is.
[[nodiscard]] lexkit::Err mkdirAll(const std::string& dir, mode_t perm);

}  // namespace quenzo::proxy
