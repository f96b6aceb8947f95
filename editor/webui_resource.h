#pragma once

// The page document (UTF-8 HTML), embedded by the build from the joined page sources.
namespace ZefWebUiData
{
extern const char webui_html[];
extern const int webui_htmlSize;
} // namespace ZefWebUiData
