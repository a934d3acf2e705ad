// The VCD writer on an in-memory file and a fake clock: the header, the wires'
// names and ids, the value changes in time order, a head entry that brings new
// wires midway, when the file is written, and a file that cannot be.
#include "app/vcd_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_info.h"
#include "sim/temp_folder.h"

namespace veldrix {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kStart = 1797379200000;  // 2026-12-16 00:00:00 UTC
const LocalTime kStartLocal{2026, 12, 16, 9, 0, 5, 250};

// Files in memory, that fail when told to.
struct MemoryFiles {
  std::map<fs::path, std::string> files;
  bool failAppend = false;
  std::size_t appendCut = std::string::npos;  // a failing append writes this many bytes first
  bool failReplace = false;
  bool throwOther = false;  // the seam throws something that is no IniWriteError
  int appends = 0;
  int replaces = 0;

  VcdFiles Seam() {
    VcdFiles seam;
    seam.append = [this](const fs::path& path, const std::string& bytes) {
      ++appends;
      if (throwOther) throw std::runtime_error("boom");
      if (failAppend) {
        if (appendCut != std::string::npos) files[path] += bytes.substr(0, appendCut);
        return false;
      }
      files[path] += bytes;
      return true;
    };
    seam.replace = [this](const fs::path& path, const std::string& content) {
      ++replaces;
      if (throwOther) throw std::runtime_error("boom");
      if (failReplace) throw IniWriteError(path.u8string() + ": cannot be replaced");
      files[path] = content;
    };
    seam.read = [this](const fs::path& path) -> std::optional<std::string> {
      const auto found = files.find(path);
      if (found == files.end()) return std::nullopt;
      return found->second;
    };
    return seam;
  }
};

std::string Header(const std::vector<std::string>& names) {
  std::string h = std::string("$date\n\t2026-12-16 09:00:05\n$end\n$version\n\tVELDRIX ") + kReleaseVersion +
                  "\n$end\n$timescale 1 ms $end\n$scope module veldrix $end\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    h += "$var wire 1 " + VcdWriter::WireId(i) + " " + names[i] + " $end\n";
  }
  h += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
  for (std::size_t i = 0; i < names.size(); ++i) h += "x" + VcdWriter::WireId(i) + "\n";
  return h + "$end\n";
}

class VcdWriterTest : public ::testing::Test {
 protected:
  const fs::path path_ = "relays.vcd";
  MemoryFiles mem_;
  VcdWriter vcd_{path_, mem_.Seam(), kStartLocal, kStart};
  std::string File() { return mem_.files[path_]; }
};

TEST_F(VcdWriterTest, AHeaderThenTheChangesInTimeOrder) {
  vcd_.InView(kStart, {u"R100", u"R101", u"R102"});
  vcd_.Set(kStart, u"R100", true);
  vcd_.Set(kStart, u"R101", false);
  vcd_.Set(kStart + 40, u"R100", false);
  vcd_.Set(kStart + 40, u"R102", true);  // the same millisecond: one time, two changes
  vcd_.Set(kStart + 40, u"R102", true);  // no change: nothing written
  vcd_.Set(kStart + 140, u"R100", true);
  vcd_.Flush(1000);
  EXPECT_EQ(vcd_.Problem(), "");
  EXPECT_EQ(File(), Header({"R100", "R101", "R102"}) +
                        "1!\n0\"\n"
                        "#40\n0!\n1#\n"
                        "#140\n1!\n");
  vcd_.Close(kStart + 2000);
  EXPECT_EQ(File(), Header({"R100", "R101", "R102"}) + "1!\n0\"\n#40\n0!\n1#\n#140\n1!\n#2000\n");
}

TEST_F(VcdWriterTest, AHeadEntryDeclaresItsThirtyTwoRowsByDevice) {
  HistoryEntry head;
  head.kind = HistoryKind::HeadEntry;
  head.utcMs = kStart;
  head.device = u"R100";
  vcd_.Record(head);
  vcd_.Flush(0);
  std::vector<std::string> names;
  for (int bit = 0; bit < 16; ++bit) names.push_back("R1" + std::string(bit < 10 ? "0" : "") + std::to_string(bit));
  for (int bit = 0; bit < 16; ++bit) names.push_back("R2" + std::string(bit < 10 ? "0" : "") + std::to_string(bit));
  EXPECT_EQ(File(), Header(names));
}

TEST_F(VcdWriterTest, WireIdsAreShortDistinctAndPrintable) {
  struct Case {
    std::size_t index;
    std::string id;
  };
  const Case cases[] = {{0, "!"}, {1, "\""}, {3, "$"}, {93, "~"}, {94, "!!"}, {95, "\"!"}, {94 + 94 * 94 - 1, "~~"},
                        {94 + 94 * 94, "!!!"}};
  for (const Case& c : cases) EXPECT_EQ(VcdWriter::WireId(c.index), c.id) << c.index;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < 20000; ++i) {
    const std::string id = VcdWriter::WireId(i);
    ASSERT_LE(id.size(), 3u);
    for (const char c : id) ASSERT_TRUE(c >= 33 && c <= 126) << i;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
}

TEST_F(VcdWriterTest, ANameIsOneTokenOfPrintableAscii) {
  vcd_.Set(kStart, u"R 1", true);
  vcd_.Set(kStart, u"\uFF32\uFF11", true);  // full-width R1: UTF-8 bytes
  vcd_.Flush(0);
  EXPECT_NE(File().find("$var wire 1 ! R_1 $end\n"), std::string::npos);
  EXPECT_NE(File().find("$var wire 1 \" ______ $end\n"), std::string::npos);
}

// A relay not seen is x: before it first is, while the monitor is lost or its
// rows covered, and once a head entry takes it out of view.
TEST_F(VcdWriterTest, WhatIsNotSeenIsUnknownNeverAStateHeld) {
  auto entry = [](HistoryKind kind, std::int64_t t, std::u16string device = {}, bool on = false) {
    HistoryEntry e;
    e.kind = kind;
    e.utcMs = kStart + t;
    e.device = std::move(device);
    e.on = on;
    return e;
  };
  vcd_.InView(kStart, {u"R100", u"R101"});
  vcd_.Set(kStart + 10, u"R100", true);
  vcd_.Set(kStart + 10, u"R101", false);
  vcd_.Record(entry(HistoryKind::RowsCovered, 20));
  vcd_.Record(entry(HistoryKind::RowsInView, 30));    // nothing until the rows are set again
  vcd_.Record(entry(HistoryKind::RelayChange, 30, u"R100", true));
  vcd_.Record(entry(HistoryKind::MonitorLost, 50));
  vcd_.Record(entry(HistoryKind::MonitorFound, 60));
  vcd_.Set(kStart + 60, u"R100", true);
  vcd_.Set(kStart + 60, u"R101", true);
  vcd_.InView(kStart + 70, {u"R101"});  // R100 out of view
  vcd_.Flush(0);
  EXPECT_EQ(File(), Header({"R100", "R101"}) +
                        "#10\n1!\n0\"\n"
                        "#20\nx!\nx\"\n"
                        "#30\n1!\n"  // R101 is not set again: still x
                        "#50\nx!\n"
                        "#60\n1!\n1\"\n"
                        "#70\nx!\n");
}

TEST_F(VcdWriterTest, TimesOnlyGoForwardWhenTheClockIsSetBack) {
  vcd_.Set(kStart + 500, u"R100", true);
  vcd_.Set(kStart + 200, u"R100", false);  // a clock set back: held at 500
  vcd_.Set(kStart + 600, u"R100", true);
  vcd_.Set(kStart - 9000, u"R101", true);  // before the start
  vcd_.Flush(0);
  EXPECT_EQ(File(), Header({"R100", "R101"}) + "#500\n1!\n0!\n#600\n1!\n1\"\n");
}

// New wires cannot follow $enddefinitions: the file is written whole again
// with them declared and everything recorded replayed; appending goes on after.
TEST_F(VcdWriterTest, AHeadEntryMidwayRewritesTheFileWithEveryWireAndTheRecordKept) {
  vcd_.InView(kStart, {u"R100", u"R101"});
  vcd_.Set(kStart, u"R100", true);
  vcd_.Set(kStart + 100, u"R101", true);
  vcd_.Flush(1000);
  vcd_.Set(kStart + 1200, u"R100", false);
  vcd_.Flush(2000);
  EXPECT_EQ(mem_.replaces, 1);
  EXPECT_EQ(mem_.appends, 1);
  const std::string before = File();

  vcd_.InView(kStart + 1500, {u"R101", u"R102"});
  vcd_.Set(kStart + 1600, u"R102", true);
  EXPECT_EQ(File(), before);  // not until the flush
  vcd_.Flush(3000);
  EXPECT_EQ(mem_.replaces, 2);
  const std::string body = "1!\n#100\n1\"\n#1200\n0!\n";
  EXPECT_EQ(File(), Header({"R100", "R101", "R102"}) + body + "#1500\nx!\n#1600\n1#\n");

  vcd_.Set(kStart + 3100, u"R101", false);
  vcd_.Flush(4000);
  EXPECT_EQ(mem_.replaces, 2);
  EXPECT_EQ(mem_.appends, 2);
  EXPECT_EQ(File(), Header({"R100", "R101", "R102"}) + body + "#1500\nx!\n#1600\n1#\n#3100\n0\"\n");

  // A head entry back to relays that have wires already writes no new header.
  vcd_.InView(kStart + 4000, {u"R100", u"R101"});
  vcd_.Flush(5000);
  EXPECT_EQ(mem_.replaces, 2);
}

TEST_F(VcdWriterTest, TheFileIsWrittenOnlyByFlushAndCloseAndAnIdleFlushWritesNothing) {
  vcd_.Set(kStart, u"R100", true);
  EXPECT_EQ(mem_.files.count(path_), 0u);
  vcd_.Flush(1000);
  EXPECT_EQ(File(), Header({"R100"}) + "1!\n");
  const int writes = mem_.appends + mem_.replaces;
  vcd_.Flush(2000);
  vcd_.Flush(3000);
  EXPECT_EQ(mem_.appends + mem_.replaces, writes);
  vcd_.Set(kStart + 3500, u"R100", false);
  vcd_.Close(kStart + 3600);
  EXPECT_EQ(File(), Header({"R100"}) + "1!\n#3500\n0!\n#3600\n");
  vcd_.Set(kStart + 3700, u"R100", true);  // closed: nothing more
  vcd_.Flush(9000);
  EXPECT_EQ(File(), Header({"R100"}) + "1!\n#3500\n0!\n#3600\n");
}

TEST(VcdWriterEndTest, DestroyedWithoutCloseItWritesWhatWaits) {
  MemoryFiles mem;
  {
    VcdWriter vcd("a.vcd", mem.Seam(), kStartLocal, kStart);
    vcd.Set(kStart + 7, u"R100", true);
  }
  EXPECT_EQ(mem.files["a.vcd"], Header({"R100"}) + "#7\n1!\n");
}

TEST_F(VcdWriterTest, AFileThatCannotBeWrittenIsToldAndTriedAgainWithNothingLost) {
  vcd_.Set(kStart, u"R100", true);
  vcd_.Flush(1000);
  mem_.failAppend = true;
  mem_.failReplace = true;
  vcd_.Set(kStart + 1100, u"R100", false);
  vcd_.Flush(2000);
  EXPECT_EQ(vcd_.Problem(), "vcd: cannot write");
  EXPECT_FALSE(vcd_.Stopped());
  const int tries = mem_.appends + mem_.replaces;
  vcd_.Set(kStart + 2500, u"R100", true);
  vcd_.Flush(3000);
  vcd_.Flush(6999);
  EXPECT_EQ(mem_.appends + mem_.replaces, tries);  // paced
  vcd_.Flush(7000);
  EXPECT_GT(mem_.appends + mem_.replaces, tries);
  EXPECT_EQ(vcd_.Problem(), "vcd: cannot write");

  mem_.failAppend = false;
  mem_.failReplace = false;
  vcd_.Flush(12000);
  EXPECT_EQ(vcd_.Problem(), "");
  EXPECT_EQ(File(), Header({"R100"}) + "1!\n#1100\n0!\n#2500\n1!\n");
}

// A write that stopped part-way (a full disk) left a piece of a line: what
// follows replaces it rather than being glued onto it.
TEST_F(VcdWriterTest, AnAppendCutShortIsNotFollowedByMore) {
  vcd_.Set(kStart, u"R100", true);
  vcd_.Flush(1000);
  mem_.failAppend = true;
  mem_.appendCut = 3;
  vcd_.Set(kStart + 1234, u"R100", false);
  vcd_.Flush(2000);
  EXPECT_EQ(File(), Header({"R100"}) + "1!\n#12");
  mem_.failAppend = false;
  vcd_.Set(kStart + 1300, u"R100", true);
  vcd_.Flush(7000);
  EXPECT_EQ(vcd_.Problem(), "");
  EXPECT_EQ(File(), Header({"R100"}) + "1!\n#1234\n0!\n#1300\n1!\n");
}

TEST_F(VcdWriterTest, ASeamThatThrowsAnythingIsAFailureNotAnEscape) {
  mem_.throwOther = true;
  vcd_.Set(kStart, u"R100", true);
  EXPECT_NO_THROW(vcd_.Flush(0));
  EXPECT_EQ(vcd_.Problem(), "vcd: cannot write");
  mem_.throwOther = false;
  vcd_.Flush(5000);
  EXPECT_EQ(File(), Header({"R100"}) + "1!\n");
}

TEST_F(VcdWriterTest, WhenTooMuchWaitsTheRecordingStopsAndTheFileKeepsWhatItHolds) {
  vcd_.Set(kStart, u"R100", true);
  vcd_.Flush(0);
  const std::string kept = File();
  mem_.failAppend = true;
  mem_.failReplace = true;
  std::int64_t t = 1;
  while (!vcd_.Stopped() && t < 10000000) {
    vcd_.Set(kStart + t, u"R100", t % 2 == 0);
    ++t;
  }
  ASSERT_TRUE(vcd_.Stopped());
  EXPECT_GT(t, 100000);  // megabytes waited first
  EXPECT_EQ(vcd_.Problem(), "vcd: cannot write, recording stopped");
  mem_.failAppend = false;
  mem_.failReplace = false;
  vcd_.Set(kStart + t, u"R101", true);
  vcd_.Flush(999999);
  vcd_.Close(kStart + t);
  EXPECT_EQ(File(), kept);
  EXPECT_EQ(vcd_.Problem(), "vcd: cannot write, recording stopped");
}

// Removed by another program (or by the user): begun again, with the states
// the file had last, and the wires declared.
TEST_F(VcdWriterTest, AFileRemovedMeanwhileIsBegunAgainWithTheLastStates) {
  vcd_.InView(kStart, {u"R100", u"R101"});
  vcd_.Set(kStart + 10, u"R100", true);
  vcd_.Set(kStart + 20, u"R101", false);
  vcd_.Flush(1000);
  mem_.files.erase(path_);
  vcd_.InView(kStart + 1500, {u"R100", u"R101", u"R102"});
  vcd_.Set(kStart + 1600, u"R102", true);
  vcd_.Flush(2000);
  EXPECT_EQ(File(), Header({"R100", "R101", "R102"}) + "#20\n1!\n0\"\n#1600\n1#\n");
}

// The same writer on a real file with the portable file operations.
TEST(VcdWriterFileTest, PortableFilesWriteAppendAndRewriteARealFile) {
  TempFolder folder("veldrix_vcd_");
  const fs::path path = folder.Path() / "relays.vcd";
  std::ofstream(path, std::ios::binary) << "an older recording";
  {
    VcdWriter vcd(path, PortableVcdFiles(), kStartLocal, kStart);
    vcd.Set(kStart, u"R100", true);
    vcd.Flush(0);
    vcd.Set(kStart + 5, u"R100", false);
    vcd.Flush(1000);
    vcd.Set(kStart + 9, u"R101", true);
    vcd.Flush(2000);
    EXPECT_EQ(vcd.Problem(), "");
    vcd.Close(kStart + 10);
  }
  std::ifstream in(path, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, Header({"R100", "R101"}) + "1!\n#5\n0!\n#9\n1\"\n#10\n");
}

TEST(VcdWriterFileTest, AFolderThatIsNotThereIsToldNotThrown) {
  TempFolder folder("veldrix_vcd_");
  VcdWriter vcd(folder.Path() / "gone" / "relays.vcd", PortableVcdFiles(), kStartLocal, kStart);
  vcd.Set(kStart, u"R100", true);
  EXPECT_NO_THROW(vcd.Flush(0));
  EXPECT_EQ(vcd.Problem(), "vcd: cannot write");
}

}  // namespace
}  // namespace veldrix
