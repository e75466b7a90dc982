"""Runs every test_*.py of this folder, prints the figures the tests noted
(harness.note), and ends with one line: "stress: N passed, N failed, N
skipped". Exits non-zero when a test failed or none ran."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402  (the tests' own module, found through the path above)

names = sys.argv[1:]
loader = unittest.defaultTestLoader
if names:
    suite = loader.loadTestsFromNames(names)
else:
    suite = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
result = unittest.TextTestRunner(verbosity=2, stream=sys.stdout).run(suite)
failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
skipped = len(result.skipped)
passed = result.testsRun - failed - skipped
for line in harness.NOTES:
    print("note: " + line)
for test, why in result.skipped:
    print("skipped %s: %s" % (test.id(), why))
print("stress: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
sys.exit(1 if failed or result.testsRun == 0 else 0)
