// The feed between the board's thread and a display's drawing thread: what
// the drawing thread throws (its memory running out) comes out on the board's
// thread, at its next slice, and never ends the process in std::terminate.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "board/bench/rig.hpp"
#include "board/elf_image.hpp"
#include "tests/tools/run_tool.hpp"
#include "tools/display.hpp"

namespace {

TEST(DisplayFeed, WhatTheDrawingThreadThrowsComesOutOnTheBoardsThread) {
  board::bench::Rig rig(board::load_elf_file(firmware_image()), {});
  scanline::DisplayFeed feed(rig);
  EXPECT_FALSE(feed.slice("running", 0));
  feed.fail(std::make_exception_ptr(std::bad_alloc()));
  EXPECT_THROW(feed.slice("running", 0), std::bad_alloc);
  EXPECT_FALSE(feed.slice("running", 0)) << "thrown once";
}

}  // namespace
