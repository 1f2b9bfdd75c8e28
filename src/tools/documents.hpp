// tools/documents.hpp: which local paths the assistant may name (the allowed folders),
// and documents read from those files or fetched from http(s) addresses for the tab.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/raw.hpp"
#include "link/madePart.hpp"
#include "link/pageCalls.hpp"
#include "platform/fetch.hpp"
#include "platform/files.hpp"

namespace qmcp::tools {

// A document on its way to the tab: its name, and its bytes or the file they are read
// from as the document is sent (Base64 only on the way out).
struct document {
  std::string name;
  std::string bytes;                        // a fetched document
  std::optional<platform::inputFile> file;  // else a file, read piece by piece as it is sent

  [[nodiscard]] std::uint64_t size() const { return file ? file->size() : bytes.size(); }
};

// The absolute path that the JSON string `value` names, when it lies in an allowed
// folder of `roots`: by text first (bytes compared, letter case counted), then once more with
// every link followed, so that no link leads out. Else "a file path is needed" or
// "<path> is outside the allowed folders (<roots>)".
[[nodiscard]] std::expected<std::string, error> allowedPath(std::span<const std::string> roots, json::raw value);

// The place check of a file written at `path`, an allowed path: its real folder must
// lie in some allowed folder's real location, else "<path> is outside the allowed
// folders (<roots>)". `roots` must outlive the check.
[[nodiscard]] platform::placeCheck withinRoots(std::span<const std::string> roots, std::string path);

// The file at `path` when it is truthy, else the document at the http(s) address `url`,
// else "give path or url". A file is opened here, so its errors come before anything
// is sent, and read as it is sent; only an ordinary file is a document. One larger
// than limits.largestBody is refused, a file by its size, an address as soon as its
// Content-Length or its bytes say so.
[[nodiscard]] std::expected<document, error> readSource(std::span<const std::string> roots, json::raw path,
                                                        json::raw url, const platform::fetchLimits& limits = {});

// The largest document whose Base64 fits in one message of `messageLimit` bytes to
// the tab, with room left for the call around it.
[[nodiscard]] std::uint64_t largestDocument(std::uint64_t messageLimit);

// The name of a document fetched from an address whose path is `encodedPath` (percent
// escapes as written): its last segment, percent-decoded; "image" when that is empty.
[[nodiscard]] std::expected<std::string, error> nameFromPath(std::string_view encodedPath);

// The page call's arguments for `doc`, {"layer":..,"name":..,"base64":".."} with the
// layer left out when empty. The Base64 is made piece by piece while the call is
// sent, from the file as it is read or from bytes that are released once the last
// piece is made, so a large document is never held whole a second time, or at all.
// Keeps a reference to `doc` and stays where it was made.
class sourceArgs {
 public:
  sourceArgs(json::raw layer, document& doc);
  sourceArgs(const sourceArgs&) = delete;
  sourceArgs& operator=(const sourceArgs&) = delete;

  [[nodiscard]] link::madeArgs args() const { return {head, base64, tail}; }
  // Why the file could not be read to its end while it was sent, if it could not.
  [[nodiscard]] const std::optional<error>& readFault() const { return fault; }

 private:
  // The next bytes of the document, at most `most`, read from the file into `read`
  // when there is one; an empty view after a fault.
  std::string_view next(std::size_t most);

  static constexpr std::string_view tail = "\"}";
  document& doc;
  std::uint64_t encoded = 0;  // bytes of the document already made into Base64
  std::string head;           // up to the Base64's opening quote
  std::string read;           // the file's bytes on their way into Base64
  std::optional<error> fault;
  link::madePart base64;
};

}  // namespace qmcp::tools
