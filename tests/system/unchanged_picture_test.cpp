// The picture the terminal drew before its renderer and line sequencer were
// reworked for speed, dot for dot: the references in tests/system/reference/
// were made with the image (and, for --native, the host build) of that time,
// as its README says. Faster code changes when the main loop writes a cell
// relative to the beam, so a frame drawn while bytes arrive may show another
// mixture of old and new rows; every frame drawn once the input is taken, and
// every picture `scanline screen` makes, must be what it was. The run of
// `make run` also gives the demo's figures, which the video's margins bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/png.hpp"
#include "tests/system/margins.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

std::string reference(const std::string& name) { return source_path("tests/system/reference/" + name); }

std::vector<std::uint8_t> pixels(const std::string& png) {
  scanline::png::Image image;
  std::string error;
  EXPECT_TRUE(scanline::png::read(png, 1, &image, &error)) << error;
  return image.pixels;
}

// 64-bit FNV-1a over each edge's time in ns (8 bytes, least significant
// first) and level (one byte).
struct EdgeDigest {
  std::uint64_t hash = 0xcbf29ce484222325u, count = 0;
  void add(std::uint64_t time, int level) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(time >> (8 * i)));
    byte(static_cast<std::uint8_t>(level));
    ++count;
  }
  void byte(std::uint8_t b) { hash = (hash ^ b) * 0x100000001b3u; }
  std::string text() const {
    char s[40];
    std::snprintf(s, sizeof s, "%llu %016llx", static_cast<unsigned long long>(count),
                  static_cast<unsigned long long>(hash));
    return s;
  }
};

using Edges = std::vector<std::pair<std::uint64_t, int>>;

// The edges of the pins a VCD of the board traces, by the pin's name.
std::map<std::string, Edges> pin_edges(const std::string& vcd) {
  std::ifstream in(vcd);
  std::map<std::string, std::string> pin_of;  // VCD identifier to pin
  std::map<std::string, Edges> edges;
  bool pins = false;
  std::uint64_t now = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("$scope", 0) == 0) {
      pins = line.find(" pins ") != std::string::npos;
    } else if (line.rfind("$var", 0) == 0 && pins) {
      std::istringstream words(line);
      std::string var, type, width, id, name;
      words >> var >> type >> width >> id >> name;
      pin_of[id] = name;
    } else if (!line.empty() && line[0] == '#') {
      now = std::stoull(line.substr(1));
    } else if (line.size() > 1 && (line[0] == '0' || line[0] == '1')) {
      if (const auto p = pin_of.find(line.substr(1)); p != pin_of.end())
        edges[p->second].emplace_back(now, line[0] - '0');
    }
  }
  return edges;
}

// What the reference holds of a run's pins: HSYNC (PA6) and the window (PB1)
// over the whole run, and the pixels (PA7) of each frame (from one VSYNC
// fall on PA5 to the next) that begins a frame time or more after the last
// edge on RX (PA10), once the terminal has taken its input.
std::vector<std::string> pin_summary(const std::string& vcd) {
  constexpr std::uint64_t kFrameNs = 16'800'000;
  auto edges = pin_edges(vcd);
  std::vector<std::string> out;
  for (const char* pin : {"PA6", "PB1"}) {
    EdgeDigest d;
    for (const auto& [t, v] : edges[pin]) d.add(t, v);
    out.push_back(std::string(pin) + " " + d.text());
  }
  if (edges["PA10"].empty()) return out;
  const std::uint64_t taken = edges["PA10"].back().first + kFrameNs;
  std::vector<std::uint64_t> starts;
  for (const auto& [t, v] : edges["PA5"])
    if (v == 0) starts.push_back(t);
  auto pixel = edges["PA7"].begin();
  for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
    while (pixel != edges["PA7"].end() && pixel->first < starts[k]) ++pixel;
    if (starts[k] < taken) continue;
    EdgeDigest d;
    for (; pixel != edges["PA7"].end() && pixel->first < starts[k + 1]; ++pixel) d.add(pixel->first, pixel->second);
    out.push_back("PA7 frame " + std::to_string(k + 1) + " " + d.text());
  }
  return out;
}

// A reference file's lines, its blank lines and comments (#) left out.
std::vector<std::string> reference_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

TEST(UnchangedPicture, MakeRunsPictureAndPinsAreTheReferencesAndItsFiguresKeepTheMargins) {
  const std::string png = temp_path("run.png"), vcd = temp_path("run.vcd"), report = temp_path("run.json");
  const ToolResult r =
      run_scanline({"run", "--input", source_path("examples/demo.ans"), "--keys", source_path("examples/keys.txt"),
                    "--pace", "--png", png, "--vcd", vcd, "--report", report});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(pixels(png) == pixels(reference("demo.png"))) << "the demo's last frame";

  const std::vector<std::string> want = reference_lines(read_file(reference("run-pin-edges.txt")));
  ASSERT_GT(want.size(), 2u + 60);  // HSYNC, the window, and a second of frames
  EXPECT_EQ(pin_summary(vcd), want);

  const nlohmann::json j = nlohmann::json::parse(read_file(report));
  const auto& cpu = j["cpu"];
  for (int t = 0; t < board::bench::kLineTypes; ++t) {
    const char* line = board::bench::line_type_name(static_cast<board::bench::LineType>(t));
    EXPECT_LE(cpu["line_start_end_count"][line].get<double>(), system_test::kLineStartBy) << line;
  }
  EXPECT_LE(cpu["post_render_cycles_per_char"].get<double>(), system_test::kPostRenderCyclesBy);
  EXPECT_EQ(cpu["pixel_lines_not_from_sleep"], 0);
  EXPECT_EQ(j["serial"]["lost"], 0);
  EXPECT_EQ(j["video"]["jitter_counts_worst"], 0);
  for (const auto& f : {png, vcd, report}) std::remove(f.c_str());
}

struct ScreenCase {
  const char* name;
  const char* input;      // in the source tree
  const char* frame;      // --frame, or "" for the first frame that shows the cursor
  const char* reference;  // in tests/system/reference
};

class UnchangedScreenPicture : public ::testing::TestWithParam<ScreenCase> {};

// On the board, sampled from the pins, and in the host build, drawn by the
// firmware's renderer through the frame driver.
TEST_P(UnchangedScreenPicture, OnTheBoardAndNativeIsTheReference) {
  const ScreenCase& c = GetParam();
  const std::vector<std::uint8_t> want = pixels(reference(c.reference));
  for (const bool native : {false, true}) {
    SCOPED_TRACE(native ? "native" : "board");
    const std::string out = temp_path(std::string(c.name) + ".png");
    std::vector<std::string> args = {"screen", "--png", out};
    if (*c.frame) args.insert(args.end(), {"--frame", c.frame});
    if (native) args.push_back("--native");
    args.push_back(source_path(c.input));
    const ToolResult r = run_scanline(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(pixels(out) == want);
    std::remove(out.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, UnchangedScreenPicture,
                         ::testing::Values(ScreenCase{"Demo", "examples/demo.ans", "", "demo.png"},
                                           ScreenCase{"DemoFirstFrame", "examples/demo.ans", "1", "demo-frame1.png"},
                                           ScreenCase{"Glyphs", "tests/system/reference/glyphs.ans", "", "glyphs.png"},
                                           ScreenCase{"GlyphsFirstFrame", "tests/system/reference/glyphs.ans", "1",
                                                      "glyphs-frame1.png"}),
                         [](const ::testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

}  // namespace
