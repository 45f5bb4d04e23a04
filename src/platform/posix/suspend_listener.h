#pragma once

// A request to suspend the program (SIGTSTP) is honoured by the key input while it waits for a
// key: it stops the program between these two calls. A device that must not stay connected
// while the program is stopped lets go of it in the first and takes hold again in the second:
// a JACK client that stops while active wedges its server for every other client.
struct suspend_listener {
    void (*before_stop)(void* data) = nullptr;
    void (*after_continue)(void* data) = nullptr;
    void* data = nullptr;
};

// One listener at a time; an empty one removes it.
void set_suspend_listener(const suspend_listener& listener);
