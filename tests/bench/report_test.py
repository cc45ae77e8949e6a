#!/usr/bin/env python3
"""The performance page's cue figures, from a small fixed run (report_fixture.json):
each part of a cue's cost in its column, the confirmation derived and floored,
and each goal on cues judged, with its miss explained from the parts.

The fixture, in ns: the message path 10 (31 bytes) and 8 (8 bytes). On 20
patterns, 8-byte cues: whole 20, query 12, walk 5, RE2::Set 25, Hyperscan 30.
On 20 patterns, 31 bytes: whole 60, query 40, walk 45 (timed above the query),
RE2::Set 70, Hyperscan 55. On 20,000, 31 bytes: whole 250, query 230, walk 50,
RE2::Set 100, Hyperscan 150."""
import copy
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPORT_DIR = os.path.join(HERE, "..", "..", "bench", "peers")
sys.path.insert(0, REPORT_DIR)
sys.dont_write_bytecode = True  # the source tree stays as it is

import report  # noqa: E402
import report_cues  # noqa: E402

FIXTURE = os.path.join(HERE, "data", "report_fixture.json")


def load_fixture():
    with open(FIXTURE) as f:
        return json.load(f)


def with_times(run, changes):
    """The run with some cases' times changed (None: the case left out)."""
    run = copy.deepcopy(run)
    kept = []
    for b in run["benchmarks"]:
        if b["name"] in changes:
            if changes[b["name"]] is None:
                continue
            b["real_time"] = changes[b["name"]]
        kept.append(b)
    run["benchmarks"] = kept
    return run


def with_cases(run, times):
    """The run with more cases, by name and time."""
    run = copy.deepcopy(run)
    run["benchmarks"] += [{"name": n, "run_type": "iteration", "iterations": 1000,
                           "real_time": v, "cpu_time": v, "time_unit": "ns"}
                          for n, v in times.items()]
    return run


class ReportCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.run_ = load_fixture()

    def tearDown(self):
        self.tmp.cleanup()

    def report(self, run=None):
        run = run if run is not None else self.run_
        return report.Report([report.Case(b) for b in run["benchmarks"]], {}, self.tmp.name)

    def goals(self, run=None):
        return self.report(run).compute_goals()

    def goal(self, prefix, run=None):
        rows = [g for g in self.goals(run) if g[0].startswith(prefix)]
        self.assertEqual(len(rows), 1, prefix)
        return rows[0]


FASTER_31 = "A 31-byte cue through `handleMessage`"
FASTER_8 = "An 8-byte cue too"
QUERY = "The list query alone"
FLAT = "Flat:"
MESSAGE_PATH = "The message path alone"


class Columns(ReportCase):
    def test_each_part_has_its_column(self):
        page = self.report().section_cues()
        header = ("| list | cue | cues | message path | walk | confirmation (derived) | query "
                  "| whole | ours (vek_re_exec loop) |")
        self.assertIn(header, page)
        rows = {  # list, cue length: the row as the page shows it
            "20 31": "| 20 | 31 B | clean | 10 ns | 45 ns | 0 ns | 40 ns | 60 ns | n/a | n/a "
                     "| n/a | 1.2× | 0.92× | n/a | n/a |",
            "20000 31": "| 20000 | 31 B | clean | 10 ns | 50 ns | 180 ns | 230 ns | 250 ns "
                        "| n/a | n/a | n/a | 0.4× | 0.6× | n/a | n/a |",
            "20 8": "| 20 | 8 B | clean | 8 ns | 5 ns | 7 ns | 12 ns | 20 ns | n/a | n/a | n/a "
                    "| 1.2× | 1.5× | n/a | n/a |",
            "0 31": "| 0 | 31 B | clean | 10 ns | n/a | n/a | n/a | 10 ns |",
        }
        for what, row in rows.items():
            self.assertIn(row, page, what)

    def test_each_shape_has_its_table(self):
        run = with_cases(self.run_, {"cue/refs/200/31/clean/ours": 90})
        page = self.report(run).section_cues()
        usual = page.index("### The usual lists (syllable names)")
        refs = page.index("### Lists where one pattern in ten has a back reference")
        note = page.index("RE2, RE2::Set and Hyperscan have no back references")
        self.assertLess(usual, refs)
        self.assertLess(refs, note)
        self.assertEqual(page.count("have no back references"), 1)
        self.assertIn("| 200 | 31 B | clean | 10 ns | n/a | n/a | n/a | 90 ns |", page)
        self.assertNotIn("one pattern in eight", page)

    def test_confirmation_is_the_query_less_the_walk_at_least_zero(self):
        cases = [({"query": 40, "walk": 45}, 0.0), ({"query": 230, "walk": 50}, 180.0),
                 ({"query": 12, "walk": 12}, 0.0), ({"query": None, "walk": 5}, None),
                 ({"query": 12, "walk": None}, None)]
        for given, want in cases:
            self.assertEqual(report_cues.confirmation(given["query"], given["walk"]), want, given)


class Goals(ReportCase):
    def test_the_goals_on_cues_come_in_order(self):
        titles = [g[0] for g in self.goals()]
        firsts = [next(i for i, t in enumerate(titles) if t.startswith(p))
                  for p in [FASTER_31, FASTER_8, QUERY, FLAT, MESSAGE_PATH]]
        self.assertEqual(firsts, sorted(firsts))

    def test_a_31_byte_cue_misses_and_the_parts_say_why(self):
        g = self.goal(FASTER_31)
        self.assertEqual(g[1], "**does not hold**")
        self.assertTrue(g[2].startswith("slower in 2 of 2: noref 20 31 B clean: ours 60 ns, "
                                        "1.1× the time of Hyperscan;"), g[2])
        for part in ["the list's query alone is slower than the peer in 1 of 2",
                     "in the other 1 the message path (10 ns) makes up the difference",
                     "the walk in 1, the confirmation in 1",
                     "Furthest off, noref 20000 31 B clean: message path 10 ns (4 %), walk 50 ns "
                     "(20 %), confirmation 180 ns (72 %) of 250 ns, against RE2::Set's 100 ns"]:
            self.assertIn(part, g[3])

    def test_a_query_as_slow_as_the_peer_is_the_query_alone(self):
        run = with_times(self.run_, {"cue/noref/20/31/clean/ours-query": 55})
        self.assertIn("the list's query alone is slower than the peer in 2 of 2",
                      self.goal(FASTER_31, run)[3])

    def test_an_8_byte_cue_is_judged_apart(self):
        g = self.goal(FASTER_8)
        self.assertEqual(g[1:], ["**holds**", "faster in all 1", ""])
        # As fast as the peer is not faster.
        g = self.goal(FASTER_8, with_times(self.run_, {"cue/noref/20/8/clean/ours": 25}))
        self.assertEqual(g[1], "**does not hold**")
        self.assertIn("slower in 1 of 1", g[2])

    def test_the_query_goal_is_measured_from_the_query(self):
        g = self.goal(QUERY)
        self.assertEqual(g[1], "**does not hold**")
        self.assertTrue(g[2].startswith("short of 2× in 2 of 3: noref 20 31 B clean: query "
                                        "40 ns, Hyperscan 55 ns (1.4× the query's time)"), g[2])
        for part in ["the walk alone takes more than half the peer's time in 1 of 2",
                     "the confirmation is the larger part of the query in 1 of 2",
                     "Furthest off, noref 20000 31 B clean: walk 50 ns, confirmation 180 ns, "
                     "against RE2::Set's 100 ns"]:
            self.assertIn(part, g[3])
        # A confirmation as long as the walk is not the larger part.
        run = with_times(self.run_, {"cue/noref/20000/31/clean/ours-walk": 115})
        self.assertIn("the confirmation is the larger part of the query in 0 of 2",
                      self.goal(QUERY, run)[3])
        # Twice as fast exactly is enough; the whole's time plays no part.
        run = with_times(self.run_, {"cue/noref/20/31/clean/re2-set": 80,
                                     "cue/noref/20/31/clean/hyperscan": 80,
                                     "cue/noref/20000/31/clean/re2-set": 460,
                                     "cue/noref/20000/31/clean/hyperscan": 460,
                                     "cue/noref/20/8/clean/re2-set": 24})
        self.assertEqual(self.goal(QUERY, run)[1:], ["**holds**",
                                                     "at least 2× faster in all 3", ""])
        run = with_times(run, {"cue/noref/20/8/clean/ours-query": 12.5})
        self.assertIn("short of 2× in 1 of 3", self.goal(QUERY, run)[2])

    def test_without_the_parts_nothing_is_claimed(self):
        run = with_times(self.run_, {n: None for n in [
            "cue/noref/20/8/clean/ours-query", "cue/noref/20/31/clean/ours-query",
            "cue/noref/20000/31/clean/ours-query", "cue/noref/20/8/clean/ours-walk",
            "cue/noref/20/31/clean/ours-walk", "cue/noref/20000/31/clean/ours-walk"]})
        g = self.goal(QUERY, run)
        self.assertEqual(g[1], "**not measured**")
        # A walk without its query is not the parts either.
        walk_only = with_times(self.run_, {"cue/noref/20000/31/clean/ours-query": None})
        self.assertEqual(self.goal(FASTER_31, walk_only)[3],
                         "the parts of a cue's cost were not timed in this run")
        self.assertEqual(self.goal(FLAT, walk_only)[3],
                         "the parts of a cue's cost were not timed in this run")
        no_large = with_times(self.run_, {"cue/noref/20000/31/clean/ours": None})
        self.assertEqual(self.goal(FLAT, no_large)[1:], ["**not measured**", "not measured", ""])
        self.assertEqual(self.goal(FASTER_31, run)[3],
                         "the parts of a cue's cost were not timed in this run")
        self.assertEqual(self.goal(FLAT, run)[3],
                         "the parts of a cue's cost were not timed in this run")
        run = with_times(run, {n: None for n in ["cue/noref/20/8/clean/re2-set",
                                                 "cue/noref/20/8/clean/hyperscan"]})
        self.assertEqual(self.goal(FASTER_8, run)[1:3], ["**not measured**", "not measured"])

    def test_flat_names_the_part_that_grows(self):
        g = self.goal(FLAT)
        self.assertEqual(g[1:3], ["**does not hold**", "20,000 ÷ 20: noref clean: 4.2×"])
        self.assertIn("the confirmation grows most in 1 of 1: noref clean: confirmation 0 ns → "
                      "180 ns, walk 45 ns → 50 ns", g[3])
        # The walk growing more than the confirmation is said so.
        run = with_times(self.run_, {"cue/noref/20000/31/clean/ours-walk": 229})
        self.assertIn("the walk grows most in 1 of 1", self.goal(FLAT, run)[3])
        # Each shape that is not flat is counted by the part that grows most.
        run = with_cases(self.run_, {"cue/mid8/20/31/clean/ours": 60,
                                     "cue/mid8/20/31/clean/ours-query": 50,
                                     "cue/mid8/20/31/clean/ours-walk": 40,
                                     "cue/mid8/20000/31/clean/ours": 200,
                                     "cue/mid8/20000/31/clean/ours-query": 190,
                                     "cue/mid8/20000/31/clean/ours-walk": 170})
        self.assertIn("the walk grows most in 1 of 2 and the confirmation grows most in 1 of 2",
                      self.goal(FLAT, run)[3])
        # 1.25× exactly is flat.
        run = with_times(self.run_, {"cue/noref/20000/31/clean/ours": 75})
        self.assertEqual(self.goal(FLAT, run)[1:], ["**holds**", "20,000 ÷ 20: noref clean: "
                                                    "1.2×", ""])
        run = with_times(self.run_, {"cue/noref/20000/31/clean/ours": 75.5})
        self.assertEqual(self.goal(FLAT, run)[1], "**does not hold**")

    def test_the_message_path_holds_by_either_bound(self):
        cases = [  # message path, RE2::Set on 20 patterns, verdict
            (10, 70, "**holds**"), (15, 50, "**holds**"), (15.5, 50, "**does not hold**"),
            (20, 70, "**does not hold**"),
            (20, 80, "**holds**"), (20, None, "**does not hold**"), (10, None, "**holds**")]
        for path, peer, want in cases:
            run = with_times(self.run_, {"cue/noref/0/31/clean/ours": path,
                                         "cue/noref/20/31/clean/re2-set": peer})
            g = self.goal(MESSAGE_PATH, run)
            self.assertEqual(g[1], want, (path, peer))
            self.assertEqual(g[3] == "", want == "**holds**", (path, peer))
        self.assertEqual(self.goal(MESSAGE_PATH)[2], "10 ns, 0.14× RE2::Set's 70 ns")


class Page(ReportCase):
    def test_the_script_writes_the_page_from_the_run(self):
        page = os.path.join(self.tmp.name, "performance.md")
        done = subprocess.run([sys.executable, "-B", os.path.join(REPORT_DIR, "report.py"), "--json",
                               FIXTURE, "--page", page, "--plots", self.tmp.name],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(page) as f:
            text = f.read()
        self.assertIn("| confirmation (derived) |", text)
        self.assertIn("| " + FASTER_8, text)
        self.assertIn("### The usual lists (syllable names), without back references", text)


if __name__ == "__main__":
    unittest.main()
