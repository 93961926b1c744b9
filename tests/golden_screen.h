#pragma once

#include "framebuffer.h"

#include <gtest/gtest.h>

#include <string>

// Compares the framebuffer pixel for pixel (colour numbers and what they are seen as) with
// tests/golden/<name>.png. On a mismatch, or when the baseline is missing, the result names the
// first differing pixel and the count, and <name>.actual.png and <name>.diff.png are written to
// the test output folder. With HEARTMON_UPDATE_GOLDEN=1 the baseline is rewritten instead.
//   EXPECT_TRUE(matches_golden(screen.framebuffer(), "ten_line_start"));
testing::AssertionResult matches_golden(const Framebuffer& framebuffer, const std::string& name);

// Writes the framebuffer to the test output folder as <name>.png and returns the path.
std::string save_screen_png(const Framebuffer& framebuffer, const std::string& name);

// For TearDown: when the running test has failed, leaves a picture of the screen named after
// the test (Suite.Name.png).
void save_screen_if_failed(const Framebuffer& framebuffer);
