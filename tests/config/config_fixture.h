// A gateway installed in a temporary MHS tree (drive F:), the headless
// window kit, and snapshots of the screen taken at chosen points of a key
// script: the key {F10} is bound as a hot key that records the screen and
// is then swallowed, so a test sees exactly what the program showed there.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/gateway_config.h"
#include "config/config_globals.h"
#include "config/entry_list.h"
#include "config/locate.h"
#include "config/program.h"
#include "config/screen.h"
#include "platform/dos/dos.h"
#include "platform/netware/netware.h"
#include "tools/mhs/mhs_tree.h"
#include "ui/ui.h"

struct Shot {
  ui::ScreenImage image;
  int cursor_row = 0, cursor_col = 0;
  bool cursor_visible = false;

  std::string Row(int row) const {
    std::string text;
    for (int c = 0; c < ui::kScreenCols; ++c) text += static_cast<char>(image.cells[row][c].ch);
    return text;
  }
  std::string Text(int row, int col, int count) const { return Row(row).substr(static_cast<size_t>(col), static_cast<size_t>(count)); }
  uint8_t Attr(int row, int col) const { return image.cells[row][col].attr; }
  bool Has(const std::string& text) const {
    for (int r = 0; r < ui::kScreenRows; ++r)
      if (Row(r).find(text) != std::string::npos) return true;
    return false;
  }
  // The whole screen as text, for failure messages.
  std::string Dump() const {
    std::string all;
    for (int r = 0; r < ui::kScreenRows; ++r) all += Row(r) + "\n";
    return all;
  }
};

class ConfigTest : public ::testing::Test {
 public:
  // Hot keys do not reach the help viewer, so {F9} arms a snapshot that the
  // next idle moment takes (a {Pause N} in the script makes one), wherever
  // the program then waits.
  static bool& Armed() {
    static bool armed = false;
    return armed;
  }
  static void IdleShot() {
    if (Armed()) {
      Armed() = false;
      TakeShot(0);
    }
    config::ClockIdle();
  }
  static void ArmIdleShot(int) {
    Armed() = true;
    ui::SetIdleRoutine(IdleShot);
  }
  static std::vector<Shot>& Shots() {
    static std::vector<Shot> shots;
    return shots;
  }
  static void TakeShot(int) {
    Shot s;
    ui::ScreenSnapshot(&s.image);
    ui::ScreenCursor(&s.cursor_row, &s.cursor_col, &s.cursor_visible);
    Shots().push_back(s);
  }

 public:
  void SetUp() override {
    char tmpl[] = "/tmp/pnmci-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dos::ResetForTests(("F=" + root_).c_str(), nullptr);
    netware::ResetForTests("");
    dos::ClearFaults();
    mhs::TreeOptions options;
    options.root = root_;
    options.host = "HQ";
    options.workgroup = "SALES";
    mhs::TreePaths paths;
    std::string error;
    ASSERT_TRUE(mhs::MakeTree(options, &paths, &error)) << error;
    Put("MHS/MAIL/GATES/MCI/PUBLIC/MCI.DEF", "");
    setenv("MV", root_.c_str(), 1);
    unsetenv("MAIL");
    // The help file beside a program path, as the delivery directory has it.
    const char* source = std::getenv("PNMCI_SOURCE_DIR");
    std::string help = std::string(source ? source : PNMCI_TEST_SOURCE_DIR) + "/config/help/PNCONFIG.txt";
    std::ifstream in(help, std::ios::binary);
    Put("DIST/PNMCI.HLP", std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    program_path_ = "F:\\DIST\\PNMCI.OVL";

    ui::UiStop();
    ui::HelpReset();
    ui::HeadlessResetScript();
    ui::HeadlessSetExhaustedKey(bios::kKeyEsc);
    ASSERT_EQ(ui::UiStart(ui::Backend::kHeadless), 0);
    ui::HotKeyBind(bios::kKeyF10, TakeShot, 0);
    ui::HotKeyBind(bios::kKeyF9, ArmIdleShot, 0);
    Shots().clear();
    config::MenuReset();
    dos::SetClockForTests(FixedClock);  // a banner clock that does not tick
  }
  static std::time_t FixedClock() { return 1766408709; }

  void TearDown() override {
    ui::UiStop();
    ui::HelpReset();
    ui::HeadlessResetScript();
    config::SharedList().Clear();
    dos::ClearFaults();
    dos::SetClockForTests(nullptr);
    dos::ResetForTests(nullptr, nullptr);
    unsetenv("MV");
    unsetenv("MAIL");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Runs the whole program on a key script (the first key ends the splash).
  int RunProgram(const std::string& keys, std::string* err_text = nullptr) {
    ui::HeadlessType(keys.c_str());
    std::FILE* err = std::tmpfile();
    const int status = config::RunConfigurationProgram(program_path_, err);
    std::rewind(err);
    std::string text;
    for (int c; (c = std::fgetc(err)) != EOF;) text += static_cast<char>(c);
    std::fclose(err);
    if (err_text) *err_text = text;
    // The kit may have been stopped (no gateway): start it again for the next step.
    if (!ui::UiStarted()) ui::UiStart(ui::Backend::kHeadless);
    return status;
  }

  // Sets the program-wide values as the start-up does, and opens the frame,
  // for tests that run one editor directly.
  void Locate() {
    std::string message;
    ASSERT_EQ(config::LocateGateway(&message), config::kLocateOk) << message;
    config::g_config.program_path = program_path_;
    config::g_config.help_path = config::HelpPathOf(program_path_);
    ui::HelpSetFile(config::g_config.help_path.c_str());
    ui::HelpSetKey(bios::kKeyF1);
    ui::HelpSetOpenRoutine([] { config::SetWindowTitle("[ Parcelon for MCI Mail Help ]"); });
    config::OpenBackgroundAndBanner();
    config::OpenStatusLine();
  }

  const Shot& ShotAt(std::size_t i) {
    static Shot empty;
    EXPECT_LT(i, Shots().size()) << "the script took fewer snapshots";
    return i < Shots().size() ? Shots()[i] : empty;
  }

  std::string Host(const std::string& rel) const { return root_ + "/" + rel; }
  void Put(const std::string& rel, const std::string& bytes) const {
    std::filesystem::path p(Host(rel));
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& rel) const { return std::filesystem::exists(Host(rel)); }

  static constexpr const char* kDef = "MHS/MAIL/GATES/MCI/PUBLIC/MCI.DEF";
  static constexpr const char* kStr = "MHS/MAIL/GATES/MCI/PUBLIC/MCI.STR";
  static constexpr const char* kAllow = "MHS/MAIL/GATES/MCI/ALLOW.USR";
  static constexpr const char* kBook = "MHS/MAIL/PUBLIC/MCI.TAB";

  // MCI.DEF as the file holds it.
  common::GatewayConfig Record() const {
    common::GatewayConfig c;
    std::memset(&c, 0, sizeof c);
    const std::string bytes = Get(kDef);
    std::memcpy(&c, bytes.data(), std::min(bytes.size(), sizeof c));
    return c;
  }
  // A complete record that passes every check of the form.
  static common::GatewayConfig GoodRecord() {
    common::GatewayConfig c;
    std::memset(&c, 0, sizeof c);
    std::strcpy(c.modem_port, "COM1");
    std::strcpy(c.baud_rate, "2400");
    std::strcpy(c.phone_number, "5551234");
    std::strcpy(c.login_name, "JSMITH");
    std::strcpy(c.rems_name, "JSMITH");
    std::strcpy(c.poll_interval, "60");
    std::strcpy(c.smf_version, "70");
    return c;
  }
  void PutRecord(const common::GatewayConfig& c) const {
    Put(kDef, std::string(reinterpret_cast<const char*>(&c), sizeof c));
  }

  std::string root_;
  std::string program_path_;
};
