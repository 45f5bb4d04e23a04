#pragma once

// A request to terminate (on Linux SIGTERM, SIGHUP, SIGINT or SIGQUIT) as the program's own steps
// see it once the run acts on such requests itself (hand_termination_requests_to_the_run in
// platform/key_input.h): a step that can take long, such as reading hundreds of instrument
// documents, asks between its parts and stops, and the run goes to its end. Before that, and on
// Windows, none is ever noted here.

// Notes the first request, by the signal's number; later ones change nothing. Safe to call from a
// signal handler in any thread.
void note_termination_request(int signal);

// The number of the signal that asked; 0 while none has.
int termination_request();

bool termination_requested();
