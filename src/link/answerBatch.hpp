// link/answerBatch.hpp: where the answers handed out on one loop are held to leave
// together, owned by the loop; made by the layer that writes answers, handed by the
// link to the calls it answers.
#pragma once

#include <string_view>

namespace qmcp::link {

// A tab's reader has one from hub.newReaderBatch, flushed each time it has handled all
// it read and is about to wait for more (and once more as it ends), so the answers to
// the replies of one read leave together.
class answerBatch {
 public:
  answerBatch() = default;
  answerBatch(const answerBatch&) = delete;
  answerBatch& operator=(const answerBatch&) = delete;
  virtual ~answerBatch() = default;
  // Holds one whole answer, ready to leave, to go with the others of this loop.
  virtual void add(std::string_view answer) = 0;
  virtual void flush() = 0;
};

}  // namespace qmcp::link
