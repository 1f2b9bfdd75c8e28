// An export whose reply is large is decoded into its file as the reply arrives: the
// file grows while the frames come, a reply sent a byte a frame or cut off midway or
// faulty deep inside ends as it would whole, and the earlier file stays until the
// reply has succeeded.
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "json/base64.hpp"
#include "json/raw.hpp"
#include "support/base64Text.hpp"
#include "support/systemFacts.hpp"
#include "tools/localTools.hpp"
#include "unit/tools/tabFixture.hpp"

namespace qmcp::tools {
namespace {

using namespace std::chrono_literals;
using test::contentsOf;

// `n` bytes of every value, in an order that does not repeat soon.
std::string bytesOf(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (auto& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return out;
}

class exportStreams : public tabFixture {
 protected:
  void SetUp() override {
    tabFixture::SetUp();
    old = "the earlier file";
    target = dir.write("root/out.png", old);
    tab = linkedTab(R"({"app":"test"})");
  }

  // Starts an export of `target` on a thread of its own; gives the call the tab got.
  std::future<toolAnswer> startExport() {
    auto done = std::async(std::launch::async, [this] {
      json::padded args(R"({"path":)" + test::jsonString(target) + "}");
      return exportDocument(h, s, args.view());
    });
    auto call = test::parseCall(tab->readMessage().value_or(""));
    EXPECT_TRUE(call);
    id = call ? call->id : 0;
    return done;
  }

  // Sends `text` as one message cut into frames of `frame` bytes. The frames leave in
  // writes of 64 KiB: the program reads the same frames, and the test does not spend
  // a system call on each (under Wine, 80,000 sends of a few bytes took over 10 s).
  void sendInFrames(std::string_view text, std::size_t frame) {
    std::string frames;
    for (std::size_t at = 0; at < text.size(); at += frame) {
      const bool first = at == 0, last = at + frame >= text.size();
      frames += test::clientFrame(first ? 1 : 0, text.substr(at, frame), {.fin = last});
      if (frames.size() >= (64 << 10) || last) {
        tab->sendRaw(frames);
        frames.clear();
      }
    }
  }

  std::string head() const { return R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":{"base64":")"; }

  // The names in the target's folder, once only `want` are left (the reader lets a
  // discarded file go on its own thread).
  std::set<std::string> settledNames(const std::set<std::string>& want) {
    for (auto until = std::chrono::steady_clock::now() + 5s;
         dir.names("root") != want && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(5ms);
    return dir.names("root");
  }

  std::string old, target;
  std::int64_t id = 0;
};

std::string savedText(std::string_view path, std::size_t bytes) {
  return "{\n \"saved\": " + test::jsonString(path) + ",\n \"bytes\": " + std::to_string(bytes) +
         ",\n \"format\": \"png\",\n \"width\": 3,\n \"height\": 2\n}";
}

TEST_F(exportStreams, fillsTheFileWhileTheReplyArrives) {
  const std::string bytes = bytesOf(3 << 20, 1);
  auto done = startExport();
  const std::string message = head() + test::base64Of(bytes) + R"(","width":3,"height":2}})";
  const std::size_t half = message.size() / 2;
  tab->sendFrame(1, std::string_view(message).substr(0, half), {.fin = false});

  // Before the reply has ended, a temporary file beside the target holds its first part.
  bool growing = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; !growing && std::chrono::steady_clock::now() < until;) {
    for (const auto& name : dir.names("root")) {
      if (!name.starts_with(".out.png.")) continue;
      // By its size, which Windows gives without opening a file that is being written.
      std::error_code ec;
      const auto size = std::filesystem::file_size(test::fsPath(dir.at("root/" + name)), ec);
      if (!ec && size > (1 << 20)) growing = true;
    }
    if (!growing) std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(growing) << "the file is written as the reply arrives";
  EXPECT_EQ(contentsOf(target), old) << "the earlier file stays until the reply is whole";

  tab->sendFrame(0, std::string_view(message).substr(half));
  auto got = done.get();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(onlyText(*got), savedText(target, bytes.size()));
  EXPECT_TRUE(contentsOf(target) == bytes);
  EXPECT_EQ(settledNames({"out.png"}), std::set<std::string>{"out.png"});
}

TEST_F(exportStreams, takesAReplySentOneBytePerFrame) {
  const std::string bytes = bytesOf(60 << 10, 2);  // its Base64 is over the streaming threshold
  auto done = startExport();
  sendInFrames(head() + test::base64Of(bytes) + R"(","width":3,"height":2}})", 1);
  auto got = done.get();
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(onlyText(*got), savedText(target, bytes.size()));
  EXPECT_TRUE(contentsOf(target) == bytes);
}

TEST_F(exportStreams, aReplyCutOffMidwayLeavesTheEarlierFileAndNothingElse) {
  auto done = startExport();
  const std::string message = head() + test::base64Of(bytesOf(2 << 20, 3)) + R"("}})";
  tab->sendFrame(1, std::string_view(message).substr(0, message.size() / 2), {.fin = false});
  tab->close();  // the tab drops
  auto got = done.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "the Quillomere tab closed the link");
  EXPECT_EQ(contentsOf(target), old);
  EXPECT_EQ(settledNames({"out.png"}), std::set<std::string>{"out.png"});
}

// Replies whose outcome only their end decides, each over the streaming threshold.
TEST_F(exportStreams, judgesTheWholeReplyAsItWouldWhole) {
  const std::string a = test::base64Of(bytesOf(100 << 10, 4));
  const std::string b = test::base64Of(bytesOf(90 << 10, 5));
  std::string bad = a;
  bad[70000] = '*';
  const std::string unescaped = a.substr(0, 40000) + "/A" + a.substr(40002);
  std::string escapedBytes;
  ASSERT_TRUE(json::decodeBase64(unescaped, escapedBytes));
  struct row {
    std::string name;
    std::string result;  // after {"id":N,"ok":true,"result":
    std::string saved;   // the file's bytes, when the export succeeds
    std::string error;   // else the error
  };
  const std::vector<row> rows = {
      {"the last base64 counts", R"({"base64":")" + a + R"(","base64":")" + b + R"("})", bytesOf(90 << 10, 5), ""},
      {"a last base64 that is no text leaves the file empty", R"({"base64":")" + a + R"(","base64":5})", "", ""},
      {"escapes in the text are read",
       R"({"base64":")" + a.substr(0, 40000) + R"(\/\u0041)" + a.substr(40002) + R"("})", escapedBytes, ""},
      {"a fault deep inside", R"({"base64":")" + bad + R"("})", "", "illegal base64 data at input byte 70000"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto done = startExport();
    tab->sendText(R"({"id":)" + std::to_string(id) + R"(,"ok":true,"result":)" + r.result + "}");
    auto got = done.get();
    if (r.error.empty()) {
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_TRUE(contentsOf(target) == r.saved);
      old = r.saved;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, r.error);
      EXPECT_EQ(contentsOf(target), old);
    }
    EXPECT_EQ(settledNames({"out.png"}), std::set<std::string>{"out.png"});
  }
}

class largeExportStreams : public exportStreams {
  void limitsHook(link::linkLimits& l) override { l.call = 120s; }  // a debug build takes its time
};

TEST_F(largeExportStreams, findsAFaultInThe200thMiBWithoutHoldingTheReply) {
  // 210 MiB of Base64 text made and sent a MiB a frame, a stray byte 7 bytes into the
  // 201st; neither this test nor the program holds the reply whole.
  constexpr std::size_t piece = 1 << 20;  // of text, a multiple of 4
  const std::string text = test::base64Of(bytesOf(piece / 4 * 3, 8));
  const std::size_t faultAt = 200 * piece + 7;
  auto done = startExport();
  tab->sendFrame(1, head(), {.fin = false});
  for (std::size_t at = 0; at < 210 * piece; at += piece) {
    std::string frame = text;
    if (at == faultAt / piece * piece) frame[faultAt % piece] = '*';
    tab->sendFrame(0, frame, {.fin = false});
  }
  tab->sendFrame(0, R"("}})");
  auto got = done.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "illegal base64 data at input byte " + std::to_string(faultAt));
  EXPECT_EQ(contentsOf(target), old);
  EXPECT_EQ(settledNames({"out.png"}), std::set<std::string>{"out.png"});
}

TEST_F(exportStreams, aFailureTheTabReportsAfterTheDataWinsAndKeepsTheEarlierFile) {
  auto done = startExport();
  tab->sendText(R"({"id":)" + std::to_string(id) + R"(,"result":{"base64":")" + test::base64Of(bytesOf(1 << 20, 6)) +
                R"("},"ok":false,"error":"the tab ran out of memory"})");
  auto got = done.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "the tab ran out of memory");
  EXPECT_EQ(contentsOf(target), old);
  EXPECT_EQ(settledNames({"out.png"}), std::set<std::string>{"out.png"});
}

class exportStreamsTimingOut : public exportStreams {
  void limitsHook(link::linkLimits& l) override { l.call = 1500ms; }
};

TEST_F(exportStreamsTimingOut, aReplyThatIsNoReplyAfterAllIsIgnored) {
  const std::string data = test::base64Of(bytesOf(100 << 10, 7));
  const std::vector<std::string> endings = {
      R"("}})"
      "x",                        // not JSON once whole
      R"("}, "id": 99999})",      // a later id names another call
      R"("}, "type": "hello"})",  // a hello, whatever its id
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending);
    auto done = startExport();
    tab->sendText(head() + data + ending);
    auto got = done.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, "export timed out");
    EXPECT_EQ(contentsOf(target), old);
    EXPECT_EQ(settledNames({"out.png"}), std::set<std::string>{"out.png"});
  }
}

}  // namespace
}  // namespace qmcp::tools
