// What VELDRIX knows of the head the monitor took: the head served, the one
// that waits, which monitor window shows it, and when its own entry is tried again.
#include "app/head_entry_tracker.h"

#include <gtest/gtest.h>

namespace veldrix {
namespace {

constexpr Hwnd kMonitor = 100;
constexpr Hwnd kReopened = 200;

TEST(HeadEntryTracker, TheHeadServedIsTheOneTheMonitorTook) {
  HeadEntryTracker heads(u"R000");
  EXPECT_EQ(heads.Served(), u"R000");
  EXPECT_FALSE(heads.ShownBy(kMonitor)) << "nothing entered since START";
  EXPECT_FALSE(heads.EverEntered());

  EXPECT_FALSE(heads.Entered(u"R000", kMonitor)) << "the same head: its states still hold";
  EXPECT_TRUE(heads.Settled(kMonitor));
  EXPECT_FALSE(heads.ShownBy(kReopened)) << "a window opened anew shows its own head";
  EXPECT_TRUE(heads.Entered(u"R100", kMonitor));
  EXPECT_EQ(heads.Served(), u"R100");

  heads.Restart();  // START again
  EXPECT_FALSE(heads.ShownBy(kMonitor));
  EXPECT_EQ(heads.Served(), u"R100");
}

TEST(HeadEntryTracker, AHeadNotTakenWaitsAndTheServedOneStays) {
  struct Case {
    const char* name;
    bool enteredBefore;
    const char16_t* asked;
    bool ownTry;
    bool waits;
  };
  const Case cases[] = {
      {"another head refused", true, u"R200", false, true},
      {"the head shown refused again", true, u"R100", false, false},
      {"VELDRIX's own try refused", true, u"R100", true, true},
      {"nothing entered since START", false, u"R100", false, true},
  };
  for (const Case& c : cases) {
    HeadEntryTracker heads(u"R100");
    if (c.enteredBefore) heads.Entered(u"R100", kMonitor);
    EXPECT_EQ(heads.NotTaken(c.asked, c.ownTry), c.waits) << c.name;
    EXPECT_EQ(heads.Served(), u"R100") << c.name;
    EXPECT_EQ(heads.Waiting(), c.waits ? std::u16string(c.asked) : std::u16string()) << c.name;
    EXPECT_EQ(heads.ShownBy(kMonitor), c.enteredBefore && !c.waits) << c.name;
    EXPECT_EQ(heads.ToEnterAgain(), c.waits ? std::u16string(c.asked) : std::u16string(u"R100")) << c.name;
  }
  // A head back to the one served while another waits waits itself: what the
  // refused entry left in the head cell is not known.
  HeadEntryTracker heads(u"R000");
  heads.Entered(u"R000", kMonitor);
  ASSERT_TRUE(heads.NotTaken(u"R100", false));
  EXPECT_TRUE(heads.NotTaken(u"R000", false));
  EXPECT_EQ(heads.Waiting(), u"R000");
  EXPECT_FALSE(heads.Settled(kMonitor));
  EXPECT_FALSE(heads.Entered(u"R000", kMonitor));
  EXPECT_TRUE(heads.Settled(kMonitor));
}

TEST(HeadEntryTracker, VeldrixsOwnTriesWaitAndTheirRefusalsAreToldWhenNews) {
  HeadEntryTracker heads(u"R000");
  EXPECT_TRUE(heads.MayTryAt(0));
  heads.TryAgainAfter(1000);
  EXPECT_FALSE(heads.MayTryAt(1000 + HeadEntryTracker::kRetryMs - 1));
  EXPECT_TRUE(heads.MayTryAt(1000 + HeadEntryTracker::kRetryMs));
  heads.NotTaken(u"R100", false);
  EXPECT_TRUE(heads.MayTryAt(1000)) << "a new head to enter is tried at once";

  EXPECT_TRUE(heads.RefusalIsNews(u"a window is over the click point"));
  EXPECT_FALSE(heads.RefusalIsNews(u"a window is over the click point"));
  EXPECT_TRUE(heads.RefusalIsNews(u"the keyboard went elsewhere"));
  heads.Restart();
  EXPECT_TRUE(heads.RefusalIsNews(u"the keyboard went elsewhere")) << "told again after START";
}

}  // namespace
}  // namespace veldrix
