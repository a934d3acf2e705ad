#!/usr/bin/env python3
"""The fault soak's checks (soak_model.py) against made-up histories: what the
faults make true passes, a reply that lies fails. A check that cannot fail
would let the soak pass whatever VELDRIX answers."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak_model as sm  # noqa: E402

READY = "ready pane=3,50 size=800x1188 head=R000 on=R000,R003,R015,R100,R115"


def status(head, words, previous="00000000"):
    return "%-8s%s%s" % (head, words, previous)


class Base(unittest.TestCase):
    def setUp(self):
        self.m = sm.Model(0.0, "R000", 2000)
        self.m.monitor.on_line(0.0, READY)

    def failures(self):
        return dict(self.m.failures.counts)

    def assertPasses(self):
        self.assertEqual({}, self.failures(), self.m.failures.examples)

    def assertFails(self, what):
        self.assertIn(what, self.failures(), self.m.failures.examples)

    def hide(self, kind, issued, confirmed, end_issued, ended):
        f = self.m.fault_begins(kind, issued)
        f.confirmed, f.end_issued, f.ended = confirmed, end_issued, ended
        return f

    def devn(self, ts, tr, device, took):
        entry = self.m.heads.devn_sent(ts, device)
        if took:
            self.m.monitor.on_line(ts + 0.5, "head " + device)
        self.m.heads.devn_answered(entry, tr)


class Grid(unittest.TestCase):
    def test_words_follow_monitor_sims_rows(self):
        on = {"R000", "R003", "R015", "R100", "R115"}
        self.assertEqual("80098001", sm.words_of("R000", on))
        self.assertEqual("80010000", sm.words_of("R100", on))
        self.assertEqual("00000000", sm.words_of("R200", on))
        self.assertEqual("R215", sm.device_at("R100", 31))

    def test_grid_membership(self):
        self.assertTrue(sm.in_grid("R000", "R115"))
        self.assertFalse(sm.in_grid("R200", "R115"))  # the row before the head: the header band

    def test_reply_forms(self):
        self.assertIsNone(sm.parse_reply("STAT", "OK 00123"))
        self.assertIsNone(sm.parse_reply("STAT", "NG NOWINDOW"))
        self.assertIsNotNone(sm.parse_reply("STAT", "OK 123"))
        self.assertIsNotNone(sm.parse_reply("STAT", "NG GONE"))
        self.assertIsNone(sm.parse_reply("READ", status("R000", "80098001")))
        self.assertIsNotNone(sm.parse_reply("READ", status("R000", "80098001")[:-1]))
        self.assertIsNotNone(sm.parse_reply("READ", status("R000", "8009800a")))
        self.assertEqual({"READ"}, sm.kind_of(status("R000", "80098001")))
        self.assertEqual({"DEVN", "BTRV", "JUNK"}, sm.kind_of("??"))


class Read(Base):
    def test_the_monitors_words_under_its_head_pass(self):
        self.m.check_read("serial", 10.0, 10.01, status("R000", "80098001"))
        self.assertPasses()

    def test_words_the_monitor_never_showed_fail(self):
        # All OFF read from a monitor that shows five relays ON: a copy that met a hide.
        self.m.check_read("serial", 10.0, 10.01, status("R000", "00000000"))
        self.assertFails("READ words the monitor did not show under that head")

    def test_cleared_words_pass_right_after_a_head_entry_only(self):
        self.devn(20.0, 20.7, "R000", took=True)
        self.m.check_read("tcp", 20.8, 20.81, status("R000", "00000000"))
        self.assertPasses()
        self.m.check_read("tcp", 40.0, 40.01, status("R000", "00000000"))
        self.assertFails("READ words the monitor did not show under that head")

    def test_a_head_not_taken_is_not_served(self):
        # DEVN R200 went by while the monitor was hidden: it still shows R000,
        # which VELDRIX serves with its last words.
        self.hide("hide", 10.0, 10.1, 20.0, 20.1)
        self.devn(12.0, 12.1, "R200", took=False)
        self.m.check_read("serial", 15.0, 15.01, status("R000", "80098001"))
        self.assertPasses()
        self.m.check_read("serial", 15.0, 15.01, status("R200", "00000000"))
        self.assertFails("READ head field is not the head the monitor took")

    def test_a_devn_not_taken_keeps_the_last_states(self):
        # Minimized on R000: DEVN R200 is not taken; READ goes on with R000's
        # last words, never a table of OFFs.
        self.hide("minimize", 10.0, 10.1, 14.0, 14.1)
        self.devn(11.0, 11.01, "R200", took=False)
        self.m.check_read("tcp", 12.5, 12.51, status("R000", "80098001"))
        self.assertPasses()
        self.m.check_read("tcp", 12.5, 12.51, status("R000", "00000000"))
        self.assertFails("READ words the monitor did not show under that head")

    def test_words_kept_through_a_long_fault_pass(self):
        self.hide("close", 10.0, 10.2, 70.0, 71.0)
        self.m.check_read("serial", 60.0, 60.01, status("R000", "80098001"))
        self.assertPasses()

    def test_head_field_must_be_the_monitors(self):
        self.m.check_read("serial", 10.0, 10.01, status("R100", "80010000"))
        self.assertFails("READ head field is not the head the monitor took")

    def test_either_head_while_a_devn_is_answered(self):
        entry = self.m.heads.devn_sent(10.0, "R100")
        self.m.monitor.on_line(10.4, "head R100")
        self.m.check_read("tcp", 10.0, 10.3, status("R000", "80098001"))
        self.m.heads.devn_answered(entry, 10.7)
        self.m.check_read("tcp", 10.5, 10.75, status("R100", "80010000"))
        self.assertPasses()
        self.m.check_read("tcp", 13.0, 13.01, status("R000", "80098001"))
        self.assertFails("READ head field is not the head the monitor took")


class Stat(Base):
    def test_ok_within_the_limit_passes(self):
        self.m.check_stat("serial", 10.0, 10.01, "OK 00120")
        self.m.check_stat("serial", 10.0, 10.01, "NG PENDING")
        self.assertPasses()

    def test_ok_past_the_stale_limit_fails(self):
        self.m.check_stat("serial", 10.0, 10.01, "OK 02001")
        self.assertFails("STAT OK with a stale sample")

    def test_ok_from_a_moment_the_monitor_was_hidden_fails(self):
        self.hide("hide", 10.0, 10.1, 20.0, 20.1)
        self.m.check_stat("tcp", 15.0, 15.01, "OK 01000")
        self.assertFails("STAT OK from a moment the monitor could not be read")

    def test_ok_from_before_the_hide_passes(self):
        self.hide("hide", 10.0, 10.1, 20.0, 20.1)
        self.m.check_stat("tcp", 10.5, 10.51, "OK 00600")
        self.assertPasses()

    def test_the_faults_word_once_in_place(self):
        self.hide("minimize", 10.0, 10.1, 20.0, 20.1)
        self.m.check_stat("tcp", 15.0, 15.01, "NG MINIMIZED")
        self.m.check_stat("tcp", 10.2, 10.21, "NG PENDING")  # still coming
        self.assertPasses()
        self.m.check_stat("tcp", 15.0, 15.01, "NG NOWINDOW")
        self.assertFails("STAT NG word that is not the fault in place")

    def test_ng_in_calm_fails_unless_pending_or_stale(self):
        self.m.check_stat("serial", 10.0, 10.01, "NG STALE")
        self.assertPasses()
        self.m.check_stat("serial", 10.0, 10.01, "NG HIDDEN")
        self.assertFails("STAT NG with the monitor in view")

    def test_stopped_fails(self):
        self.m.check_stat("serial", 10.0, 10.01, "NG STOPPED")
        self.assertFails("STAT NG STOPPED while the service runs")


class Actions(Base):
    def test_devn_ok_needs_the_monitors_head_entry(self):
        self.m.monitor.on_line(10.4, "head R100")
        self.m.check_devn("serial", 10.0, 10.7, "R100", "OK")
        self.assertPasses()
        self.m.check_devn("serial", 20.0, 20.7, "R200", "OK")
        self.assertFails("DEVN OK but the monitor did not take the head")

    def test_devn_unanswered_only_in_a_fault(self):
        self.hide("close", 10.0, 10.2, 20.0, 21.0)
        self.m.check_devn("serial", 15.0, 15.1, "R100", "??")
        self.assertPasses()
        self.m.check_devn("serial", 40.0, 40.7, "R100", "??")
        self.assertFails("DEVN ?? with the monitor in view")

    def test_btrv_ok_needs_the_inversion_of_that_device(self):
        self.m.monitor.on_line(10.5, "invert R105 ON")
        self.m.check_btrv("tcp", 10.0, 10.7, "R105", "OK", {"R000"})
        self.assertPasses()
        # The device before the head: its row is the header band, nothing is inverted.
        self.m.check_btrv("tcp", 20.0, 20.7, "R115", "OK", {"R200"})
        self.assertFails("BTRV OK but the monitor did not invert that device")

    def test_btrv_unanswered_when_outside_the_grid_or_in_a_fault(self):
        self.m.check_btrv("tcp", 10.0, 10.1, "R003", "??", {"R100"})
        self.assertPasses()
        self.m.check_btrv("tcp", 20.0, 20.1, "R003", "??", {"R000"})
        self.assertFails("BTRV ?? with the monitor in view and the device in its grid")

    def test_inverted_words_are_the_monitors_after(self):
        self.m.monitor.on_line(10.5, "invert R105 ON")
        self.m.check_read("serial", 11.0, 11.01, status("R000", "80098021"))
        self.assertPasses()


class Heads(Base):
    def test_a_monitor_on_another_head_in_calm_is_told_once(self):
        self.devn(10.0, 10.1, "R200", took=False)
        for t in range(11, 30):
            self.m.check_heads_agree(float(t), False)
        self.assertEqual(1, self.failures().get("the monitor shows another head than VELDRIX's, with no fault"))

    def test_not_in_a_fault(self):
        self.hide("hide", 10.0, 10.1, 100.0, None)
        self.devn(12.0, 12.1, "R200", took=False)
        for t in range(13, 30):
            self.m.check_heads_agree(float(t), False)
        self.assertPasses()


if __name__ == "__main__":
    unittest.main()
