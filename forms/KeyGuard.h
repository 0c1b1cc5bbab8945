#pragma once
// One key press, one step: a window acts only on keys pressed while it had
// the keyboard. A key pressed on one page opens the next one while it is
// still down; its auto-repeats and its release then reach the new page,
// which must not take them for a press of its own.

// Makes the rule hold for every window of the application; done once, by
// the first form created.
void InstallKeyGuard();

// A window takes the keyboard now: the keys held down at this moment belong
// to none, until they are released and pressed again.
void DisownHeldKeys();
