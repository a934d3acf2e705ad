// When a sampling cycle is due, which copy counts, and a tick that came
// during the watch's look.
#include "app/sampling_scheduler.h"

#include <gtest/gtest.h>

namespace veldrix {
namespace {

TEST(SamplingScheduler, ACopyAskedForBeforeAChangeIsNotRead) {
  SamplingScheduler s;
  const std::uint64_t asked = s.Epoch();
  EXPECT_TRUE(s.Current(asked));
  s.VoidCopies();
  EXPECT_FALSE(s.Current(asked));
  EXPECT_TRUE(s.Current(s.Epoch()));
}

TEST(SamplingScheduler, ACycleIsOverdueOnlyBehindActionsOnceAnIntervalHasPassed) {
  struct Case {
    const char* name;
    bool action;
    std::uint64_t after;
    bool overdue;
  };
  const Case cases[] = {
      {"no action: the timer ticks by itself", false, 900, false},
      {"an action, not an interval yet", true, 499, false},
      {"an action, an interval passed", true, 500, true},
  };
  for (const Case& c : cases) {
    SamplingScheduler s;
    s.CycleAt(1000);
    if (c.action) s.ActionRan();
    EXPECT_EQ(s.Overdue(1000 + c.after, 500), c.overdue) << c.name;
  }
  SamplingScheduler s;
  s.ActionRan();
  s.CycleAt(2000);  // a look read the monitor as a cycle does
  EXPECT_FALSE(s.Overdue(5000, 500));
}

TEST(SamplingScheduler, ATickDuringTheWatchsLookBeginsItsCopyOnceTheLookIsBack) {
  SamplingScheduler s;
  s.TickWhileBusy();  // a copy under way: the tick is its
  s.WatchBegun();
  EXPECT_FALSE(s.WatchLanded()) << "no tick came during this look";
  s.WatchBegun();
  s.TickWhileBusy();
  EXPECT_TRUE(s.WatchLanded());
  EXPECT_FALSE(s.WatchLanded()) << "once";
}

}  // namespace
}  // namespace veldrix
