// A VCD of VELDRIX's read back by sigrok-cli: the edges sigrok sees on each
// relay are those that were recorded, through a head entry midway (which
// writes the file whole again with new wires), a pulse of 100 ms, and changes
// of two relays in the same millisecond. sigrok reads x as 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/vcd_writer.h"
#include "device/device_address.h"
#include "sim/temp_folder.h"
#include "text/encoding.h"

namespace veldrix {
namespace {

constexpr std::int64_t kStart = 1797379200000;
constexpr int kEndMs = 1000;

// What sigrok-cli printed and how it ended.
struct CommandRun {
  std::string output;
  int status = -1;
};

CommandRun RunCommand(const std::string& command) {
  CommandRun run;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  run.status = ::pclose(pipe);
  return run;
}

// Rows of 0/1 by channel name, one row per millisecond: sigrok's CSV, or the
// states that were recorded.
using Rows = std::map<std::string, std::vector<int>>;

Rows ParseCsv(const std::string& csv) {
  std::istringstream in(csv);
  std::string line;
  std::vector<std::string> names;
  Rows rows;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';' || line.rfind("META", 0) == 0) continue;
    std::vector<std::string> cells;
    std::stringstream cellsIn(line);
    std::string cell;
    while (std::getline(cellsIn, cell, ',')) cells.push_back(cell);
    if (names.empty()) {
      names = cells;
      continue;
    }
    EXPECT_EQ(cells.size(), names.size()) << line;
    for (std::size_t i = 0; i < cells.size() && i < names.size(); ++i) rows[names[i]].push_back(cells[i] == "1");
  }
  return rows;
}

// Each channel's edges as "R105 1@200" (its first value at 0 included).
std::set<std::string> Edges(const Rows& rows) {
  std::set<std::string> edges;
  for (const auto& [name, values] : rows) {
    for (std::size_t ms = 0; ms < values.size(); ++ms) {
      if (ms == 0 || values[ms] != values[ms - 1]) {
        edges.insert(name + " " + std::to_string(values[ms]) + "@" + std::to_string(ms));
      }
    }
  }
  return edges;
}

// Drives the writer and keeps, beside it, what each relay was at each
// millisecond (unknown: 0, as sigrok shows it).
class Recording {
 public:
  explicit Recording(VcdWriter& vcd) : vcd_(vcd) {}

  void Head(int ms, const std::u16string& head, const std::set<int>& onRows) {
    HistoryEntry entry;
    entry.kind = HistoryKind::HeadEntry;
    entry.utcMs = kStart + ms;
    entry.device = head;
    vcd_.Record(entry);
    std::set<std::string> inView;
    for (int k = 0; k < 32; ++k) inView.insert(U16ToUtf8(DeviceAtIndex(head, k)));
    for (auto& [name, values] : rows_) {
      if (!inView.count(name)) Hold(name, ms, 0);
    }
    for (int k = 0; k < 32; ++k) Set(ms, DeviceAtIndex(head, k), onRows.count(k) > 0);
  }
  void Set(int ms, const std::u16string& device, bool on) {
    vcd_.Set(kStart + ms, device, on);
    Hold(U16ToUtf8(device), ms, on ? 1 : 0);
  }
  const Rows& Expected() const { return rows_; }

 private:
  void Hold(const std::string& name, int fromMs, int value) {
    std::vector<int>& values = rows_[name];
    values.resize(kEndMs, 0);
    for (int ms = fromMs; ms < kEndMs; ++ms) values[static_cast<std::size_t>(ms)] = value;
  }

  VcdWriter& vcd_;
  Rows rows_;
};

TEST(VcdSigrokTest, SigrokSeesTheEdgesThatWereRecorded) {
  TempFolder folder("veldrix_vcd_sigrok_");
  const std::filesystem::path path = folder.Path() / "relays.vcd";
  Rows expected;
  {
    VcdWriter vcd(path, PortableVcdFiles(), LocalTime{2026, 12, 16, 9, 0, 0, 0}, kStart);
    Recording rec(vcd);
    rec.Head(0, u"R100", {1, 3, 16, 31});  // R101, R103, R200, R215 on
    rec.Set(200, u"R105", true);           // a pulse of 100 ms
    rec.Set(300, u"R105", false);
    rec.Set(400, u"R101", false);  // two relays in the same millisecond
    rec.Set(400, u"R210", true);
    vcd.Flush(500);
    // R200..R215 stay in view; R300..R315 are new wires; R100..R115 go unknown.
    rec.Head(600, u"R200", {0, 10, 20});  // R200, R210, R304 on
    rec.Set(601, u"R305", true);
    rec.Set(700, u"R305", false);
    rec.Set(700, u"R200", false);
    vcd.Flush(1500);
    rec.Set(850, u"R315", true);
    vcd.Close(kStart + kEndMs);
    ASSERT_EQ(vcd.Problem(), "");
    expected = rec.Expected();
  }
  ASSERT_EQ(expected.size(), 48u);

  const CommandRun run = RunCommand("sigrok-cli -I vcd -i '" + path.string() + "' -O csv:header=false:label=channel");
  ASSERT_EQ(run.status, 0) << "sigrok-cli (scripts/install-deps.sh installs it) failed:\n" << run.output;
  const Rows seen = ParseCsv(run.output);
  ASSERT_EQ(seen.size(), expected.size()) << run.output.substr(0, 2000);
  for (const auto& [name, values] : seen) EXPECT_EQ(values.size(), static_cast<std::size_t>(kEndMs)) << name;
  EXPECT_EQ(Edges(seen), Edges(expected));
  // The edges this recording is about, spelled out.
  const std::set<std::string> edges = Edges(seen);
  for (const char* edge : {"R105 1@200", "R105 0@300", "R101 0@400", "R210 1@400", "R103 0@600", "R215 0@600",
                           "R304 1@600", "R305 1@601", "R305 0@700", "R200 0@700", "R315 1@850"}) {
    EXPECT_TRUE(edges.count(edge)) << edge;
  }
}

}  // namespace
}  // namespace veldrix
