"""Statements on variables and text run by the real engine in silent runs: Set Variable,
Localization Variable, Mathematics, Parse String, Replace String, Convert Case and Get
Environment, with their results checked by the script itself and their errors by the exit
code."""

import concurrent.futures
import unittest

from stmtcheck import CheckScript, run_all
from zovtest import Script, ZovTestCase

MATHEMATICS = [
    # code, a, b, result
    (0, "5", "7", "12"),
    (0, "9223372036854775807", "1", "-9223372036854775808"),
    (0, "$N$", "$N$", "84"),
    (0, "abc", "1", ""),
    (1, "3", "10", "-7"),
    (2, "-3", "7", "-21"),
    (2, "4294967296", "4294967296", "0"),
    (3, "-7", "2", "-3"),
    (3, "7", "0", ""),
    (3, "-9223372036854775808", "-1", "-9223372036854775808"),
    (4, "-7", "2", "-1"),
    (4, "5", "0", ""),
    (4, "-9223372036854775808", "-1", "0"),
    (5, "12", "10", "8"),
    (6, "12", "10", "14"),
    (7, "12", "10", "6"),
    (8, "1", "65", "2"),
    (8, "1", "-1", "-9223372036854775808"),
    (9, "-1", "60", "15"),
    (10, "0", "not read", "-1"),
    (11, "A1", "", "65"),
    (11, "", "", ""),
    (12, "66", "", "B"),
    (16, "1", "1", ""),
    ("add", "1", "1", ""),
]

PARSE = [
    # source, delimiter, mode, trim, ignore case, left, right
    ("a=b=c", "=", 0, False, False, "a", "b=c"),
    ("a=b=c", "=", 1, False, False, "a=b", "c"),
    ("a=b=c", ";", 0, False, False, "a=b=c", ""),
    ("a=b=c", ";", 1, False, False, "", "a=b=c"),
    ("abcdef", "2", 2, False, False, "ab", "cdef"),
    ("abcdef", "2", 3, False, False, "abcd", "ef"),
    ("abcdef", "6", 3, False, False, "", ""),
    ("abcdef", "0", 2, False, False, "", "abcdef"),
    ("abcdef", "x", 2, False, False, "", ""),
    ("Hello World Here", "WORLD", 0, False, True, "Hello ", " Here"),
    ("Hello World Here", "WORLD", 0, False, False, "Hello World Here", ""),
    ("  key =  value ", "=", 0, True, False, "key", "value"),
    ("C:\\\\Dir\\\\file.txt", "\\", 1, False, False, "C:\\Dir", "file.txt"),
    ("a=b", "=", 7, False, False, "", ""),
]

REPLACE = [
    # value, find, replacement, ignore case, all, result
    ("Abc abc ABC", "abc", "x", False, False, "Abc x ABC"),
    ("Abc abc ABC", "abc", "x", True, False, "x abc ABC"),
    ("Abc abc ABC", "abc", "x", True, True, "x x x"),
    ("aaaa", "aa", "a", False, True, "aa"),
    ("one$NEWLINE$two$NEWLINE$three", "$NEWLINE$", ", ", False, True, "one, two, three"),
    ("\u00e9t\u00e9 \u00c9T\u00c9", "\u00e9t\u00e9", "summer", True, True, "summer summer"),
]


def flag(value):
    return "TRUE" if value else "FALSE"


class TextStatementsTest(ZovTestCase):
    def test_results_of_the_text_statements(self):
        c = CheckScript("Text statements")
        c.add("Set Variable", "N", "42")
        for code, a, b, result in MATHEMATICS:
            c.add("Set Variable", "R", "stale")
            c.add("Mathematics", a, b, str(code), "R")
            c.expect("R", result, "Mathematics %s of %r and %r" % (code, a, b))
        # The generator: multiplier 3, increment 5, seed 7 gives 26, and 26 mod 10.
        for code, a, b, result in [(13, "3", "5", "8"), (14, "7", "", "7"), (15, "10", "", "6"),
                                   (15, "0", "", "")]:
            c.add("Mathematics", a, b, str(code), "RND")
            c.expect("RND", result, "generator step %d" % code)

        for source, delimiter, mode, trim, ignore, left, right in PARSE:
            c.add("Parse String", source, delimiter, "L", "R", str(mode), flag(trim), flag(ignore))
            what = "Parse String %r by %r in mode %d" % (source, delimiter, mode)
            c.expect("L", left, what + " (left)")
            c.expect("R", right, what + " (right)")
        # Only the parts that are named are written.
        c.add("Set Variable", "KEEP", "kept")
        c.add("Parse String", "x=y", "=", "", "KEEP2", "0", "FALSE", "FALSE")
        c.expect("KEEP", "kept", "unnamed left part")
        c.expect("KEEP2", "y", "named right part")

        for value, find, replacement, ignore, every, result in REPLACE:
            c.add("Set Variable", "T", value)
            c.add("Replace String", "$T$", find, replacement, flag(ignore), flag(every))
            c.expect("T", result, "Replace String %r in %r" % (find, value))

        c.add("Set Variable", "CASE", "C:\\\\Program Files\\\\\u00e9t\u00e9")
        c.add("Convert Case", "CASE", "TRUE")
        c.expect("CASE", "C:\\PROGRAM FILES\\\u00c9T\u00c9", "upper case")
        c.add("Convert Case", "CASE", "FALSE")
        c.expect("CASE", "c:\\program files\\\u00e9t\u00e9", "lower case")

        c.add("Set Variable", "WHICH", "ZOVSTMT_E2E")
        c.add("Get Environment", "$WHICH$", "$ENV$")
        c.expect("ENV", "from the host", "named environment variable")
        c.add("Get Environment", "ZOVSTMT_UNSET_NAME", "ENV")
        c.expect("ENV", "%ZOVSTMT_UNSET_NAME%", "undefined environment variable")
        c.add("Get Environment", "", "ENV")
        c.expect_contains("ENV", "ZOVSTMT_E2E=from the host", "whole environment block")

        c.add("Set Variable", "$STRIPPED$", "v $N$")
        c.expect("STRIPPED", "v 42", "name between dollar signs")
        c.add("Set Variable", "COUNT$ZOVA$ZOVA$TRUE", "3")
        c.expect("COUNT", "3", "saved-variable marker")
        c.add("Set Variable", "ZOVA_TIMEOUT", "soon")
        c.expect("ZOVA_TIMEOUT", "soon", "time limit that is no number")
        c.add("Localization Variable", "$LOC$", "text $N$")
        c.expect("LOC", "text 42", "Localization Variable without a language")
        c.add("Set Variable", "ABORT", "TRUE")
        c.add("Set Variable", "CANCELLED", "$ZOVA_IsCancelled$")
        c.expect("CANCELLED", "TRUE", "ABORT sets the cancel flag")

        overrides = CheckScript("Command-line overrides")
        overrides.add("Set Variable", "PROT", "changed")
        overrides.expect("PROT", "keep", "Set Variable against a command-line value")
        overrides.add("Mathematics", "1", "2", "0", "PROT")
        overrides.expect("PROT", "keep", "Mathematics against a command-line value")
        overrides.add("Mathematics", "1", "2", "0", "FREE")
        overrides.expect("FREE", "3", "Mathematics into a free variable")

        run_all(self, [(c, "text", ["/s"], {"ZOVSTMT_E2E": "from the host"}),
                       (overrides, "overrides", ["/s", "PROT=keep"], None)])

    def test_computed_exit_code_and_run_time_errors(self):
        def script(*statements):
            s = Script(title="Errors")
            for st in statements:
                s.add(*st)
            s.add("Terminate with Exit Code", "7")
            return s

        cases = [
            # what, statements before "Terminate with Exit Code 7", exit code
            ("computed exit code", [("Set Variable", "A", "6"), ("Mathematics", "$A$", "7", "2", "R"),
                                    ("Terminate with Exit Code", "$R$")], 42),
            ("a failed computation goes on", [("Mathematics", "1", "0", "3", "R")], 7),
            ("Parse String mode that is no number", [("Parse String", "a=b", "=", "L", "R", "first", "FALSE",
                                                      "FALSE")], 0),
            ("progress that is no number", [("Set Variable", "PROGRESS", "half")], 0),
            ("progress text while the progress is no number",
             [("Parse String", "half=", "=", "PROGRESS", "", "0", "FALSE", "FALSE"),
              ("Set Variable", "OTHER", "1"), ("Set Variable", "PROGRESSTEXT", "busy")], 0),
        ]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = []
            for i, (what, statements, code) in enumerate(cases):
                exe = self.build(script(*statements), name="err%d" % i, folder="err%d" % i)
                futures.append((what, code, pool.submit(self.run_engine, exe, ["/s"],
                                                        temp_dir=self.temp + "-err%d" % i)))
            for what, code, future in futures:
                with self.subTest(what):
                    self.assertEqual(future.result(), code)


if __name__ == "__main__":
    unittest.main()
