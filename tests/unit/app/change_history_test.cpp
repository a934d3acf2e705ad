// The change history: its entries with their times and sequence numbers, what
// a reader gets after the last number it saw, the ring that drops the oldest,
// and the 16-bit count of relay changes.
#include "app/change_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veldrix {
namespace {

HistoryEntry Entry(std::uint64_t sequence, std::int64_t utcMs, HistoryKind kind, std::u16string device = {},
                   bool on = false) {
  HistoryEntry e;
  e.sequence = sequence;
  e.utcMs = utcMs;
  e.kind = kind;
  e.device = std::move(device);
  e.on = on;
  return e;
}

constexpr std::int64_t kT0 = 1797379200000;  // 2026-12-16 00:00:00 UTC

TEST(ChangeHistoryTest, EachEventIsOneEntryWithItsTimeAndTheNextSequenceNumber) {
  ChangeHistory history;
  EXPECT_EQ(history.LastSequence(), 0u);
  EXPECT_TRUE(history.EntriesAfter(0).empty());

  history.RelayChanged(kT0, u"R100", true);
  history.RelayChanged(kT0, u"R101", false);  // the same millisecond: its own entry
  history.RowsCovered(kT0 + 250);
  history.RowsInView(kT0 + 900);
  history.HeadEntered(kT0 + 1000, u"R200");
  history.MonitorLost(kT0 + 2000);
  const HistoryEntry& last = history.MonitorFound(kT0 + 2500);
  EXPECT_EQ(last.sequence, 7u);
  EXPECT_EQ(history.LastSequence(), 7u);

  const std::vector<HistoryEntry> expected = {
      Entry(1, kT0, HistoryKind::RelayChange, u"R100", true),
      Entry(2, kT0, HistoryKind::RelayChange, u"R101", false),
      Entry(3, kT0 + 250, HistoryKind::RowsCovered),
      Entry(4, kT0 + 900, HistoryKind::RowsInView),
      Entry(5, kT0 + 1000, HistoryKind::HeadEntry, u"R200"),
      Entry(6, kT0 + 2000, HistoryKind::MonitorLost),
      Entry(7, kT0 + 2500, HistoryKind::MonitorFound),
  };
  EXPECT_EQ(history.EntriesAfter(0), expected);
  EXPECT_EQ(history.Size(), 7u);
  EXPECT_EQ(history.Dropped(), 0u);
}

// Times are kept as given (a clock set back steps them back); the sequence
// still tells the order.
TEST(ChangeHistoryTest, ATimeThatStepsBackIsKeptAndTheSequenceStillGrows) {
  ChangeHistory history;
  history.RelayChanged(kT0 + 5000, u"R100", true);
  history.RelayChanged(kT0 + 1000, u"R100", false);
  const std::vector<HistoryEntry> got = history.EntriesAfter(0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].utcMs, kT0 + 1000);
  EXPECT_GT(got[1].sequence, got[0].sequence);
}

TEST(ChangeHistoryTest, AReaderGetsWhatCameAfterTheLastNumberItSaw) {
  ChangeHistory history;
  for (int i = 0; i < 10; ++i) history.RelayChanged(kT0 + i, u"R100", i % 2 == 0);

  struct Case {
    std::uint64_t after;
    std::size_t limit;
    std::vector<std::uint64_t> sequences;
  };
  const Case cases[] = {
      {0, SIZE_MAX, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {7, SIZE_MAX, {8, 9, 10}},
      {9, SIZE_MAX, {10}},
      {10, SIZE_MAX, {}},   // up to date
      {500, SIZE_MAX, {}},  // a number from the future (another run's)
      {2, 3, {3, 4, 5}},    // a page at a time
      {8, 5, {9, 10}},
      {0, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> got;
    for (const HistoryEntry& e : history.EntriesAfter(c.after, c.limit)) got.push_back(e.sequence);
    EXPECT_EQ(got, c.sequences) << "after " << c.after << " limit " << c.limit;
  }
  // A reader that goes on from the last it got sees each entry once.
  std::uint64_t seen = 0;
  std::vector<std::uint64_t> all;
  for (;;) {
    const std::vector<HistoryEntry> page = history.EntriesAfter(seen, 4);
    if (page.empty()) break;
    for (const HistoryEntry& e : page) all.push_back(e.sequence);
    seen = page.back().sequence;
  }
  EXPECT_EQ(all, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(ChangeHistoryTest, TheRingDropsTheOldestAndAReaderBehindSeesTheGap) {
  ChangeHistory history(5);
  for (int i = 1; i <= 8; ++i) history.RelayChanged(kT0 + i, u"R10" + std::u16string(1, u'0' + i), true);
  EXPECT_EQ(history.Size(), 5u);
  EXPECT_EQ(history.Dropped(), 3u);
  EXPECT_EQ(history.LastSequence(), 8u);

  const std::vector<HistoryEntry> kept = history.EntriesAfter(0);
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept.front(), Entry(4, kT0 + 4, HistoryKind::RelayChange, u"R104", true));
  EXPECT_EQ(kept.back(), Entry(8, kT0 + 8, HistoryKind::RelayChange, u"R108", true));
  // A reader that last saw 2 gets 4 first: 3 was dropped.
  EXPECT_EQ(history.EntriesAfter(2).front().sequence, 4u);
  EXPECT_EQ(history.EntriesAfter(5).front().sequence, 6u);
}

TEST(ChangeHistoryTest, ItHoldsTheLastHundredThousandEntries) {
  ChangeHistory history;
  EXPECT_EQ(history.Capacity(), 100000u);
  for (int i = 0; i < 100000 + 7; ++i) history.RelayChanged(kT0 + i, u"R100", i % 2 == 0);
  EXPECT_EQ(history.Size(), 100000u);
  EXPECT_EQ(history.Dropped(), 7u);
  const std::vector<HistoryEntry> kept = history.EntriesAfter(0);
  EXPECT_EQ(kept.front().sequence, 8u);
  EXPECT_EQ(kept.front().utcMs, kT0 + 7);
  EXPECT_EQ(kept.back().sequence, 100007u);
}

TEST(ChangeHistoryTest, TheRelayChangeCountCountsOnlyRelayChangesAndWrapsAt65536) {
  ChangeHistory history(10);
  history.HeadEntered(kT0, u"R100");
  history.MonitorLost(kT0);
  history.MonitorFound(kT0);
  history.RowsCovered(kT0);
  history.RowsInView(kT0);
  EXPECT_EQ(history.RelayChangeCount(), 0);
  for (int i = 0; i < 65535; ++i) history.RelayChanged(kT0, u"R100", i % 2 == 0);
  EXPECT_EQ(history.RelayChangeCount(), 65535);  // dropped ones still count
  history.RelayChanged(kT0, u"R100", true);
  EXPECT_EQ(history.RelayChangeCount(), 0);
  history.RelayChanged(kT0, u"R100", false);
  history.RelayChanged(kT0, u"R100", true);
  EXPECT_EQ(history.RelayChangeCount(), 2);
  EXPECT_EQ(history.LastSequence(), 5u + 65538u);
}

}  // namespace
}  // namespace veldrix
