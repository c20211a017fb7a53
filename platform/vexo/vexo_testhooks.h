#pragma once
// Hooks of the test build of the reconstruction library (the static library vexo_testing, compiled
// from the same sources with VEXO_TEST_HOOKS). The shipped libvexo.so has none of this. A test program
// that names vexo_testing first in its target_link_libraries gets these definitions of the 13 calls
// in place of the shared library's (the program's own definitions win over a shared library's).

// Makes every later call of the named function (e.g. "vexo_init") fail with the given text, until the
// hook is cleared with a null or empty call name.
void vexo_test_fail(const char *call, const char *text);

// Makes vexo_get_sections sleep this long at each of its progress reports (0 = full speed).
void vexo_test_slow_sections(int delayMsPerStep);
