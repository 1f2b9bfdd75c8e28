// tools/documents.cpp: the allowed folders, reading and fetching documents, and the
// open_document and replace_smart_object tools.
#include "tools/documents.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "json/base64.hpp"
#include "json/coerce.hpp"
#include "json/read.hpp"
#include "json/result.hpp"
#include "json/write.hpp"
#include "link/frames.hpp"
#include "link/pageCalls.hpp"
#include "platform/files.hpp"
#include "platform/lanes.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/workers.hpp"
#include "text/ascii.hpp"
#include "text/join.hpp"
#include "tools/awaitAnswer.hpp"
#include "tools/localTools.hpp"

namespace qmcp::tools {
namespace {

error outsideFolders(std::span<const std::string> roots, std::string_view path) {
  return error{std::string(path) + " is outside the allowed folders (" + text::joined(roots, ", ") + ")"};
}

bool withinSomeRoot(std::span<const std::string> roots, std::string_view path) {
  for (const auto& root : roots)
    if (platform::withinFolder(path, root, platform::separator())) return true;
  return false;
}

// Whether the real path `real` lies in some folder's real location.
bool withinSomeRealRoot(std::span<const std::string> roots, std::string_view real) {
  for (const auto& root : roots) {
    auto realRoot = platform::realPath(root);
    if (realRoot && platform::withinFolder(real, *realRoot, platform::separator())) return true;
  }
  return false;
}

std::expected<document, error> fetchSource(json::raw url, const platform::fetchLimits& limits) {
  const std::string text = json::jsString(url);
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed || !parsed->has_scheme()) return std::unexpected(error{"Invalid URL"});
  boost::urls::url address(*parsed);
  address.normalize_scheme();
  if (address.scheme() != "https" && address.scheme() != "http")
    return std::unexpected(error{"only http(s) addresses"});
  const std::string asked(address.buffer());

  auto got = platform::fetch(asked, limits);
  if (!got) return std::unexpected(got.error());
  if (got->status < 200 || got->status > 299)
    return std::unexpected(error{"HTTP " + std::to_string(got->status) + " for " + asked});

  auto name = nameFromPath(address.encoded_path());
  if (!name) return std::unexpected(name.error());
  return document{.name = std::move(*name), .bytes = std::move(got->body)};
}

}  // namespace

std::expected<std::string, error> allowedPath(std::span<const std::string> roots, json::raw value) {
  auto text = json::stringValue(value);
  if (!text || text->empty()) return std::unexpected(error{"a file path is needed"});
  auto abs = platform::absolutePath(platform::expandHome(*text));
  if (!abs) return std::unexpected(abs.error());
  if (!withinSomeRoot(roots, *abs)) return std::unexpected(outsideFolders(roots, *abs));

  // The text passed; now where it really leads. A link inside a folder may point
  // anywhere, so the real location must lie in some folder's real location.
  auto real = platform::realPath(*abs);
  if (!real) return std::unexpected(real.error());
  if (withinSomeRealRoot(roots, *real)) return abs;
  return std::unexpected(outsideFolders(roots, *abs));
}

platform::placeCheck withinRoots(std::span<const std::string> roots, std::string path) {
  return [roots, path = std::move(path)](std::string_view realFolder) -> std::expected<void, error> {
    if (withinSomeRealRoot(roots, realFolder)) return {};
    return std::unexpected(outsideFolders(roots, path));
  };
}

std::expected<std::string, error> nameFromPath(std::string_view encodedPath) {
  std::size_t slash = encodedPath.rfind('/');
  std::string_view last = slash == std::string_view::npos ? encodedPath : encodedPath.substr(slash + 1);
  if (last.empty()) return std::string("image");
  std::string name;
  name.reserve(last.size());
  for (std::size_t i = 0; i < last.size(); ++i) {
    if (last[i] != '%') {
      name += last[i];
      continue;
    }
    int hi = i + 2 < last.size() ? text::hexDigitValue(last[i + 1]) : -1;
    int lo = i + 2 < last.size() ? text::hexDigitValue(last[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::unexpected(error{"URI malformed"});
    name += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return name;
}

std::expected<document, error> readSource(std::span<const std::string> roots, json::raw path, json::raw url,
                                          const platform::fetchLimits& limits) {
  if (json::truthy(path)) {
    auto abs = allowedPath(roots, path);
    if (!abs) return std::unexpected(abs.error());
    auto file = platform::inputFile::open(*abs);
    if (!file) return std::unexpected(file.error());
    if (file->size() > limits.largestBody)
      return std::unexpected(error{"read " + *abs + ": " + platform::tooLargeReason(limits.largestBody)});
    return document{.name = platform::baseName(*abs), .file = std::move(*file)};
  }
  if (json::truthy(url)) return fetchSource(url, limits);
  return std::unexpected(error{"give path or url"});
}

sourceArgs::sourceArgs(json::raw layer, document& source) : doc(source), head(1, '{') {
  if (!layer.empty()) {
    head += "\"layer\":";
    json::appendCompact(head, layer);
    head += ',';
  }
  head += "\"name\":";
  json::appendString(head, doc.name);
  head += ",\"base64\":\"";
  // Whole groups of three bytes a piece, so pieces join into one Base64 text.
  base64 = {.size = json::encodedSize(doc.size()), .fill = [this](std::span<char> room) {
              const std::string_view bytes = next(room.size() / 4 * 3);
              encoded += bytes.size();
              const std::size_t made = json::encodeBase64Into(room, bytes);
              if (encoded == this->doc.size() && !this->doc.file) std::string().swap(this->doc.bytes);  // all sent
              return made;
            }};
}

std::string_view sourceArgs::next(std::size_t most) {
  const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(doc.size() - encoded, most));
  if (!doc.file) return std::string_view(doc.bytes).substr(static_cast<std::size_t>(encoded), take);
  if (fault) return {};
  if (read.size() < take) platform::growUninitialised(read, take);
  for (std::size_t got = 0; got < take;) {
    auto n = doc.file->read(std::span(read.data() + got, take - got));
    if (!n || *n == 0) {
      fault = n ? error{"read " + doc.file->path() + ": the file got shorter while it was sent"} : n.error();
      return {};
    }
    got += *n;
  }
  return std::string_view(read).substr(0, take);
}

std::uint64_t largestDocument(std::uint64_t messageLimit) {
  constexpr std::uint64_t rest = 64 << 10;  // the call around the Base64, its name and layer
  return messageLimit > rest ? (messageLimit - rest) / 4 * 3 : 0;
}

namespace {

// A document call on its way: the arguments it was given, then the document and its
// Base64 until its frame is written (on the tab's queue), and the answer's place.
struct documentCall {
  std::string command;
  bool withLayer = false;  // replace_smart_object names the layer it replaces
  json::padded args;
  answerFunc answer;
  std::optional<document> doc;
  std::optional<sourceArgs> made;

  std::mutex mu;  // guards `fault`, set by the writer and read with the reply
  std::optional<error> fault;
};

// Reads or fetches the document and queues the call with it: a worker thread's task.
void sendDocument(link::hub& h, const settings& s, const std::shared_ptr<documentCall>& call) {
  auto fields = json::members(call->args.view());
  std::span<const json::field> f;
  if (fields) f = *fields;
  auto doc = readSource(s.roots, json::member(f, "path"), json::member(f, "url"),
                        {.largestBody = largestDocument(h.limits.message)});
  if (!doc) return call->answer(std::unexpected(doc.error()), nullptr);
  document& kept = call->doc.emplace(std::move(*doc));
  call->made.emplace(call->withLayer ? json::member(f, "layer") : json::raw(), kept);

  auto write = [call](link::tabConn::turn& turn, std::string_view head) {
    const link::madeArgs args = call->made->args();  // NOLINT(bugprone-unchecked-optional-access): made above
    const std::string_view before[] = {head, args.head};
    const std::string_view after[] = {args.tail, "}"};
    const bool sent = turn.send(link::opcode::text, before, args.body, after).has_value();
    if (!sent) {
      std::lock_guard hold(call->mu);
      call->fault = call->made->readFault();  // NOLINT(bugprone-unchecked-optional-access): made above
    }
    // Sent: the file is closed and the bytes let go while the tab has the call.
    call->made.reset();
    call->doc.reset();
    return sent;
  };
  auto then = [call](const std::expected<link::reply, error>& got, link::answerBatch* held) {
    if (got) return call->answer(json::textResult(got->result), held);
    std::optional<error> fault;
    {
      std::lock_guard hold(call->mu);
      fault = call->fault;
    }
    call->answer(std::unexpected(fault.value_or(got.error())), held);
  };
  link::callPageLater(h, call->command, std::move(write), std::move(then));
}

void startDocument(link::hub& h, const settings& s, std::string_view command, bool withLayer, json::raw args,
                   answerFunc answer) {
  auto call = std::make_shared<documentCall>();
  call->command = command;
  call->withLayer = withLayer;
  call->args.assign(args);
  call->answer = std::move(answer);
  // Only the worker opens or fetches: a file's path decides the lane, as it does the source.
  const bool fromFile = json::truthy(json::member(call->args.view(), "path"));
  auto started = platform::queueTask(fromFile ? platform::lane::disk : platform::lane::network,
                                     [&h, &s, call] { sendDocument(h, s, call); });
  if (!started)
    call->answer(std::unexpected(error{std::string(platform::noThreadText) + started.error().text}), nullptr);
}

}  // namespace

void startOpenDocument(link::hub& h, const settings& s, json::raw args, answerFunc answer) {
  startDocument(h, s, "open", false, args, std::move(answer));
}

void startReplaceSmartObject(link::hub& h, const settings& s, json::raw args, answerFunc answer) {
  startDocument(h, s, "replaceSmartObject", true, args, std::move(answer));
}

toolAnswer openDocument(link::hub& h, const settings& s, json::raw args) {
  return awaitAnswer([&](answerFunc answer) { startOpenDocument(h, s, args, std::move(answer)); });
}

toolAnswer replaceSmartObject(link::hub& h, const settings& s, json::raw args) {
  return awaitAnswer([&](answerFunc answer) { startReplaceSmartObject(h, s, args, std::move(answer)); });
}

}  // namespace qmcp::tools
