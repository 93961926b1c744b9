#pragma once

#include <string_view>

// The live page (network/page.html), served at /: one document with its script and style, so
// that nothing is fetched from elsewhere.
std::string_view page_html();
