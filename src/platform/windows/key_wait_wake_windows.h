#pragma once

// Whether a wait for a key on Windows also wakes for a Program Change the keyboard played through
// sends (wake_key_wait_for_program): only while the run acts on one, since it takes a wait that
// looks for keys every few milliseconds in place of _getch's.
void key_wait_wakes_for_program(bool wakes);
