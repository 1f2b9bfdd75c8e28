// tools/output.hpp: pixels out of the tab: the preview's caption, the export's file
// format, and the extension rule both lean on.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/raw.hpp"
#include "json/result.hpp"

namespace qmcp::tools {

// The extension of the last element of `path` with its full stop (".PNG"), or empty
// for none, for a leading full stop (".png") and for a name of full stops before it.
[[nodiscard]] std::string extname(std::string_view path);

// The format the tab is asked for: `format` when truthy, else the extension of `path`
// ("jpeg" read as "jpg"), else "png"; lower-cased, and one of png, jpg, webp, psd, else
// "format must be png, jpg, webp or psd".
[[nodiscard]] std::expected<std::string, error> exportFormat(std::string_view path, json::raw format);

// "<width>×<height> preview of <document>", with " (document x a..b, y c..d, <scale>× )"
// when the reply has a truthy region. `reply` is the tab's answer, any JSON.
[[nodiscard]] std::string previewCaption(json::raw reply);

// The preview tool's result: the image item, then the caption. With `message`, which
// keeps the bytes `reply` lies in (a valid message), the image's Base64 is left where it
// lies and escaped only as the answer is written.
[[nodiscard]] json::toolResult previewResult(json::raw reply, std::shared_ptr<const void> message = {});

}  // namespace qmcp::tools
