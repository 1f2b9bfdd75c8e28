// tools/output.cpp: the get_preview and export tools.
#include "tools/output.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "json/base64.hpp"
#include "json/base64Stream.hpp"
#include "json/coerce.hpp"
#include "json/pushReader.hpp"
#include "json/read.hpp"
#include "json/write.hpp"
#include "link/pageCalls.hpp"
#include "link/replyStream.hpp"
#include "platform/files.hpp"
#include "platform/lanes.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/workers.hpp"
#include "text/ascii.hpp"
#include "tools/awaitAnswer.hpp"
#include "tools/documents.hpp"
#include "tools/localTools.hpp"

namespace qmcp::tools {
namespace {

// A member that must be a JSON string; anything else counts as missing.
std::string textMember(std::span<const json::field> fields, std::string_view name) {
  auto text = json::stringValue(json::member(fields, name));
  return text ? std::move(*text) : std::string();
}

// A JSON number as a double; 0 for anything else and for numbers out of range.
double numberOf(json::raw value) {
  if (value.empty() || !(value[0] == '-' || (value[0] >= '0' && value[0] <= '9'))) return 0;
  double n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return 0;
  return n;
}

// The reply's base64 member decoded. Read in place inside the reply when it holds no
// escapes (Base64 never needs them), so a large document is not copied on the way.
std::expected<void, error> decodeMember(json::raw value, std::string& out) {
  out.clear();
  if (value.size() < 2 || value.front() != '"') return {};
  std::string_view inner = value.substr(1, value.size() - 2);
  platform::reserve(out, inner.size() / 4 * 3 + 8);
  if (inner.find('\\') == std::string_view::npos) return json::decodeBase64(inner, out);
  auto text = json::stringValue(value);
  if (!text) return {};
  return json::decodeBase64(*text, out);
}

}  // namespace

std::string extname(std::string_view path) {
  std::string base = platform::baseName(path);
  std::size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  if (base.find_first_not_of('.') >= dot) return {};
  return base.substr(dot);
}

std::expected<std::string, error> exportFormat(std::string_view path, json::raw format) {
  std::string choice;
  if (json::truthy(format)) {
    choice = json::jsString(format);
  } else {
    std::string ext = extname(path);
    choice = text::lowerAscii(ext.empty() ? ext : std::string_view(ext).substr(1));
    if (choice == "jpeg") choice = "jpg";
  }
  if (choice.empty()) choice = "png";
  choice = text::lowerAscii(choice);
  if (choice != "png" && choice != "jpg" && choice != "webp" && choice != "psd")
    return std::unexpected(error{"format must be png, jpg, webp or psd"});
  return choice;
}

std::string previewCaption(json::raw reply) {
  auto fields = json::members(reply);
  std::span<const json::field> f;
  if (fields) f = *fields;

  std::string caption = json::jsString(json::member(f, "width"));
  caption += "\u00d7";
  caption += json::jsString(json::member(f, "height"));
  caption += " preview of ";
  caption += json::jsString(json::member(f, "document"));

  json::raw region = json::member(f, "region");
  if (json::truthy(region)) {
    auto box = json::members(region);
    std::span<const json::field> r;
    if (box) r = *box;
    const double left = numberOf(json::member(r, "left"));
    const double top = numberOf(json::member(r, "top"));
    const double width = numberOf(json::member(r, "width"));
    const double height = numberOf(json::member(r, "height"));
    caption += " (document x ";
    caption += json::jsNumber(left);
    caption += "..";
    caption += json::jsNumber(left + width);
    caption += ", y ";
    caption += json::jsNumber(top);
    caption += "..";
    caption += json::jsNumber(top + height);
    caption += ", ";
    caption += json::jsString(json::member(f, "scale"));
    caption += "\u00d7 )";
  }
  return caption;
}

json::toolResult previewResult(json::raw reply, std::shared_ptr<const void> message) {
  auto fields = json::members(reply);
  std::span<const json::field> f;
  if (fields) f = *fields;
  json::toolResult result;
  json::content image{.type = "image", .mimeType = textMember(f, "mime")};
  const json::raw data = json::member(f, "base64");
  if (message && data.starts_with('"')) {
    image.shownData = data;
    result.kept = std::move(message);
  } else {
    image.data = textMember(f, "base64");
  }
  result.content.push_back(std::move(image));
  result.content.push_back(json::content{.type = "text", .text = previewCaption(reply)});
  return result;
}

void startPreview(link::hub& h, json::raw args, answerFunc answer, link::callBatch& calls) {
  std::string compact;
  if (!args.empty()) json::appendCompact(compact, args);
  auto then = [answer = std::move(answer)](const std::expected<link::reply, error>& got, link::answerBatch* held) {
    if (!got) return answer(std::unexpected(got.error()), held);
    answer(previewResult(got->result, got->message), held);
  };
  link::startCall(h, "preview", compact, std::move(then), calls);
}

toolAnswer getPreview(link::hub& h, json::raw args) {
  return awaitAnswerOf(
      [&](answerFunc answer, link::callBatch& calls) { startPreview(h, args, std::move(answer), calls); });
}

namespace {

// {"format":..,"quality":..}: the quality as it arrived, left out when absent.
std::string exportCallArgs(std::string_view format, json::raw quality) {
  std::string args;
  json::object o(args);
  o.str("format", format);
  o.raw("quality", quality);
  o.close();
  return args;
}

// Decodes the reply's file into place at `path` and gives the saved record, or the
// error, with the folders and any earlier file left as they were.
std::expected<std::string, error> saveReply(std::string_view path, std::string_view format, json::raw reply,
                                            const platform::placeCheck& check) {
  auto fields = json::members(reply);
  std::span<const json::field> r;
  if (fields) r = *fields;
  std::string bytes;
  if (auto decoded = decodeMember(json::member(r, "base64"), bytes); !decoded) return std::unexpected(decoded.error());
  if (auto written = platform::replaceFile(path, bytes, check); !written) return std::unexpected(written.error());

  std::string out;
  json::object saved(out);
  saved.str("saved", path);
  saved.integer("bytes", static_cast<std::int64_t>(bytes.size()));
  saved.str("format", format);
  saved.raw("width", json::member(r, "width"));
  saved.raw("height", json::member(r, "height"));
  saved.close();
  return out;
}

// An export's file decoded from the reply's Base64 as the reply arrives, into a
// replacement of the target that the export commits once the reply has succeeded.
// Events come on the tab's reader thread; save() runs on the export's thread after the
// reply, and the last holder, which may be the reader, lets an unsaved file go.
class exportStream final : public link::replyStream {
 public:
  exportStream(std::string target, platform::placeCheck check) : path(std::move(target)), allowed(std::move(check)) {}

  [[nodiscard]] std::vector<json::wantedMember> wanted() const override {
    return {{.name = "base64", .streamed = true},
            {.name = "width", .keep = keepValue},
            {.name = "height", .keep = keepValue}};
  }

  void onEvent(const json::memberEvent& e) override {
    if (e.member != base64) {
      if (e.kind == json::memberEventKind::value) sizes[e.member - 1].emplace_back(e.occurrence, std::string(e.bytes));
      return;
    }
    switch (e.kind) {
      case json::memberEventKind::stringStart: return startFile(e.occurrence);
      // The reader tells a string's start before its pieces, so the decoder is there.
      case json::memberEventKind::stringPiece:
        if (decoder) decoder->feed(e.bytes);
        return;
      case json::memberEventKind::stringEnd:
        if (decoder) decoded = decoder->finish();
        return;
      case json::memberEventKind::notString: notString.push_back(e.occurrence); return;
      case json::memberEventKind::value: return;
    }
  }

  void finish(std::span<const std::size_t> last) override { lastOf.assign(last.begin(), last.end()); }

  // The saved record once the reply succeeded, or the error: the Base64's first, then
  // the file's. The target is replaced only when all went well.
  [[nodiscard]] std::expected<std::string, error> save(std::string_view format) {
    const std::size_t k = lastOf.empty() ? 0 : lastOf[base64];
    if (k == 0 || k != started || std::ranges::find(notString, k) != notString.end()) {
      startFile(0);  // no Base64 text: an empty file, as decoding nothing gives
    } else if (!decoded) {
      return std::unexpected(decoded.error());
    }
    if (!file || !fileError.text.empty()) return std::unexpected(fileError);
    if (auto committed = file->commit(); !committed) return std::unexpected(committed.error());

    std::string out;
    json::object saved(out);
    saved.str("saved", path);
    saved.integer("bytes", static_cast<std::int64_t>(file->size()));
    saved.str("format", format);
    saved.raw("width", lastValue(width));
    saved.raw("height", lastValue(height));
    saved.close();
    return out;
  }

 private:
  static constexpr std::size_t base64 = 0, width = 1, height = 2;
  static constexpr std::size_t keepValue = 1 << 20;

  // A new file for Base64 occurrence `occurrence` (0: none), in place of any earlier one.
  void startFile(std::size_t occurrence) {
    started = occurrence;
    decoded = {};
    fileError = {};
    file.reset();
    if (auto begun = platform::replacement::begin(path, allowed)) {
      file.emplace(std::move(*begun));
    } else {
      fileError = begun.error();
    }
    decoder.emplace([this](std::string_view bytes) {
      if (!file || !fileError.text.empty()) return;  // decoding goes on, for its own errors
      if (auto wrote = file->write(bytes); !wrote) fileError = wrote.error();
    });
  }

  json::raw lastValue(std::size_t member) const {
    const std::size_t k = lastOf.empty() ? 0 : lastOf[member];
    for (const auto& [occurrence, bytes] : sizes[member - 1])
      if (occurrence == k) return bytes;
    return {};
  }

  const std::string path;
  const platform::placeCheck allowed;
  std::optional<platform::replacement> file;
  std::optional<json::base64Stream> decoder;
  std::size_t started = 0;                                    // the Base64 occurrence the file holds
  std::expected<void, error> decoded;                         // that occurrence's decoding
  error fileError;                                            // the file's first error, if any
  std::vector<std::size_t> notString;                         // Base64 occurrences that were no text
  std::vector<std::pair<std::size_t, std::string>> sizes[2];  // width and height, by occurrence
  std::vector<std::size_t> lastOf;                            // the occurrence that counts, by member
};

}  // namespace

namespace {

// Where an export's reply goes once it has come: into a file, on a worker thread,
// since the thread that has the reply is the tab's reader.
struct exportJob {
  std::string path;
  std::string format;
  platform::placeCheck check;
  std::shared_ptr<exportStream> stream;
  answerFunc answer;

  toolAnswer save(const link::reply& got) const {
    auto saved = got.streamed ? stream->save(format) : saveReply(path, format, got.result, check);
    if (!saved) return std::unexpected(saved.error());
    return json::textValue(*saved);
  }
};

}  // namespace

void startExport(link::hub& h, const settings& s, json::raw args, answerFunc answer, link::callBatch& calls) {
  auto fields = json::members(args);
  std::span<const json::field> f;
  if (fields) f = *fields;

  auto path = allowedPath(s.roots, json::member(f, "path"));
  if (!path) return answer(std::unexpected(path.error()), nullptr);
  auto format = exportFormat(*path, json::member(f, "format"));
  if (!format) return answer(std::unexpected(format.error()), nullptr);
  auto check = withinRoots(s.roots, *path);
  auto stream = std::make_shared<exportStream>(*path, check);
  auto job = std::make_shared<exportJob>(exportJob{.path = *path,
                                                   .format = *format,
                                                   .check = std::move(check),
                                                   .stream = std::move(stream),
                                                   .answer = std::move(answer)});
  auto then = [job](const std::expected<link::reply, error>& got, link::answerBatch* held) {
    if (!got) return job->answer(std::unexpected(got.error()), held);
    auto saving =
        platform::queueTask(platform::lane::disk, [job, reply = *got] { job->answer(job->save(reply), nullptr); });
    if (!saving) job->answer(std::unexpected(error{std::string(platform::noThreadText) + saving.error().text}), held);
  };
  link::startCall(h, "export", exportCallArgs(*format, json::member(f, "quality")), std::move(then), calls,
                  job->stream);
}

toolAnswer exportDocument(link::hub& h, const settings& s, json::raw args) {
  return awaitAnswerOf(
      [&](answerFunc answer, link::callBatch& calls) { startExport(h, s, args, std::move(answer), calls); });
}

}  // namespace qmcp::tools
