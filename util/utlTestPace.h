#pragma once
// For tests that watch a run from outside: the pause, in milliseconds, that
// a run's progress report takes when SETUP_TEST_PACE_MS asks for one (0
// otherwise), so that a run of a small product lasts long enough to be met.

int TestPace();
void PaceForTests();
