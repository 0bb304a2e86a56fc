"""The rollback of a native installation whose spooled walk fails before each action of every
undoable kind (test_native_rollback.py has the script and the runs performed at once): the
walk stops, "Apply Changes" gives CANCEL, and after the rollback the machine is byte for byte
what it held before. In a Wine prefix of its own.
"""

import unittest

import test_native_rollback as rb
import zovtest

PREFIX = zovtest.OwnPrefix("wineprefix-rollback-spooled")


def setUpModule():
    rb.setUpModule(PREFIX)


def tearDownModule():
    rb.tearDownModule()


class SpooledRollbackAtEveryIndex(rb.RollbackLanes):
    def test_a_failure_at_each_index_of_the_spooled_walk_rolls_everything_back(self):
        self.check(delayed=True)


if __name__ == "__main__":
    unittest.main()
