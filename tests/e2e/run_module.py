"""Runs the end-to-end tests of one module, as `python3 -m unittest -v`
would, and fails where that would pass on nothing: when the module ran no
test (an empty module, a misspelt name), or when it skipped every test it
has. Every module has tests that run in every build we test."""

import sys
import unittest


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: run_module.py MODULE")
    name = sys.argv[1]
    suite = unittest.defaultTestLoader.loadTestsFromName(name)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun == 0:
        sys.exit("%s: no test ran" % name)
    if len(result.skipped) == result.testsRun:
        sys.exit("%s: every test was skipped" % name)


if __name__ == "__main__":
    main()
