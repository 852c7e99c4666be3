// Answering a file from disk (the pictures of articles), with the validators
// and byte ranges that browsers and image caches send, and confining client
// supplied names to a folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/context.h"
#include "platform/file_info.h"

namespace velt::net {

// The whole file is held in memory while it is answered; anything larger
// than this is refused with 500 instead of exhausting memory.
inline constexpr uint64_t kMaxFileAnswerBytes = 64 * 1024 * 1024;

// Answers the file at `path`: 200 with the whole file, 304 when the client's
// copy is current (If-Modified-Since), 206 for one satisfiable byte range,
// 416 when no requested range can be satisfied. The type comes from the
// extension only; an unknown one gives an empty Content-Type. A missing file
// (or one whose name is too long to exist), a folder, or anything else that
// is not a plain file (a FIFO, a device: never opened) answers 404, a file
// the process may not read 403, any other failure 500.
void send_file(Context& ctx, const std::string& path);
// The same on a given file system (tests reach failures that a privileged
// process never sees).
void send_file(Context& ctx, const std::string& path, const platform::Files& files);

// Joins a folder and a client supplied name and cleans the result (repeated
// '/' collapsed, "." dropped, ".." resolved). nullopt when the name would
// leave the folder: a ".." above it, an absolute name, a drive ("C:..."), a
// backslash or NUL anywhere, or a symbolic link (of the folder's contents or
// on the name's way) whose real path lies outside the folder's real path,
// including a link that points nowhere, since where it leads cannot be
// checked. A name that does not exist yet but stays inside is returned.
std::optional<std::string> confined_path(const std::string& folder, std::string_view name);

// HTTP dates ("Sun, 06 Nov 1994 08:49:37 GMT"), as seconds since 1970 UTC.
std::string http_date(int64_t unix_seconds);
// Accepts the preferred form and the two obsolete ones (RFC 850 and asctime),
// always in GMT; nullopt for anything else.
std::optional<int64_t> parse_http_date(std::string_view text);

}  // namespace velt::net
