// app/site.hpp: the public addresses of the Quillomere editor and its guide.
#pragma once

#include <string_view>

namespace qmcp::app {

inline constexpr std::string_view publicEditor = "https://quillomere.app/";
inline constexpr std::string_view publicOrigin = "https://quillomere.app";
inline constexpr std::string_view publicWwwOrigin = "https://www.quillomere.app";
inline constexpr std::string_view guideAddress = "https://quillomere.app/help/ai-assistant";

}  // namespace qmcp::app
