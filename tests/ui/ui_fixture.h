// The headless window kit for tests: a fresh screen, script and help setting
// for every test, and small readers of the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ui/ui.h"

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::UiStop();
    ui::HelpReset();
    ui::HeadlessResetScript();
    ui::HeadlessSetExhaustedKey(bios::kKeyEsc);
    ASSERT_EQ(ui::UiStart(ui::Backend::kHeadless), 0);
  }
  void TearDown() override {
    EXPECT_EQ(ui::HeadlessExhaustedReads(), 0) << "the test's key script ran out";
    ui::UiStop();
    ui::HelpReset();
    ui::HeadlessResetScript();
  }

  // Text of a screen row from col, count bytes.
  static std::string Text(int row, int col, int count) { return ui::ScreenText(row, col, count); }
  static uint8_t Attr(int row, int col) { return ui::ScreenAttr(row, col); }
  static ui::ScreenImage Snapshot() {
    ui::ScreenImage image;
    ui::ScreenSnapshot(&image);
    return image;
  }
  // Fills the whole screen with a pattern so that restored cells can be told
  // from blank ones.
  static ui::WindowHandle Backdrop() {
    ui::WindowHandle w = ui::WOpen(0, 0, 24, 79, ui::Border::kNone, 0x13, 0x13);
    for (int r = 0; r < 25; ++r) {
      std::string row;
      for (int c = 0; c < 80; ++c) row += static_cast<char>('A' + (r * 7 + c) % 26);
      ui::WPrintsAt(r, 0, static_cast<uint8_t>(0x10 + r % 8), row.c_str());
    }
    return w;
  }
};
