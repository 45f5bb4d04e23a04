#pragma once

#include "tell_user.h"

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A call into libjack that needs the server's answer waits for it without a limit: on a server
// that has stopped (SIGSTOP, or a debugger) it never returns. Such calls are made by a thread of
// their own, which is given up on after the limit; the program goes on without the answer, the
// next call gets a new thread, and one given up on ends with the program.
//
// The thread is made once, ahead: making a thread waits for the dynamic loader's lock, which the
// built-in synthesizer holds for tens of milliseconds while it opens FluidSynth at the start.
namespace jack_calls {

struct caller {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> call;
    std::uint64_t posted = 0;
    std::uint64_t made = 0;

    static std::shared_ptr<caller> start()
    {
        auto made_by = std::make_shared<caller>();
        std::thread([made_by] { made_by->serve(); }).detach();
        return made_by;
    }

    void serve()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return posted > made; });
            std::function<void()> next = std::move(call);
            lock.unlock();
            next();
            lock.lock();
            ++made;
            changed.notify_all();
        }
    }
};

inline std::mutex& current_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// The caller in use; null until one is needed, and after one has been given up on.
inline std::shared_ptr<caller>& current()
{
    static std::shared_ptr<caller> in_use;
    return in_use;
}

inline std::shared_ptr<caller> current_caller()
{
    std::lock_guard lock(current_mutex());
    if (!current())
        current() = caller::start();
    return current();
}

}  // namespace jack_calls

// Makes the thread that makes JACK's calls, unless there is one.
inline void prepare_jack_calls()
{
    jack_calls::current_caller();
}

// Makes the call in JACK's calling thread; false when it has not returned within the limit.
template <typename Call>
bool call_within_limit(Call call, std::chrono::milliseconds limit)
{
    const std::shared_ptr<jack_calls::caller> caller = jack_calls::current_caller();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(caller->mutex);
    // One call at a time, as libjack expects of most.
    bool made = caller->changed.wait_until(lock, deadline, [&] { return caller->posted == caller->made; });
    if (made) {
        caller->call = call;
        const std::uint64_t ticket = ++caller->posted;
        caller->changed.notify_all();
        made = caller->changed.wait_until(lock, deadline, [&] { return caller->made >= ticket; });
    }
    if (!made) {
        lock.unlock();
        std::lock_guard current_lock(jack_calls::current_mutex());
        if (jack_calls::current() == caller)
            jack_calls::current().reset();
    }
    return made;
}

// Opening takes the server a few tens of milliseconds, a fraction of a second on a busy machine;
// deactivating and closing, a few.
constexpr std::chrono::milliseconds JACK_OPEN_LIMIT{1000};
constexpr std::chrono::milliseconds JACK_CLOSE_LIMIT{250};

// One client on a running JACK server serves as the MIDI output or as the built-in
// synthesizer's audio output, whichever is needed: opening a client takes a noticeable part of
// the time before the prompt.
struct jack_client_closer {
    void operator()(jack_client_t* client) const
    {
        call_within_limit([client] { jack_client_close(client); }, JACK_CLOSE_LIMIT);
    }
};
using jack_client_handle = std::unique_ptr<jack_client_t, jack_client_closer>;

// Whether a client has been opened (or has been found not to open) yet, for what must not
// overlap opening one: while libjack opens a client it makes a thread, which has to wait while
// another thread opens a library.
struct jack_opening {
    std::mutex mutex;
    std::condition_variable changed;
    bool settled = false;
};

inline jack_opening& jack_client_opening()
{
    static jack_opening opening;
    return opening;
}

// Waits until a client has been opened, or has been found not to open, or for the limit.
inline void wait_for_jack_client_opening(std::chrono::milliseconds limit)
{
    jack_opening& opening = jack_client_opening();
    std::unique_lock lock(opening.mutex);
    opening.changed.wait_for(lock, limit, [&] { return opening.settled; });
}

// Whether a JACK server was found that did not answer when a client was to be opened.
inline std::atomic<bool>& jack_server_did_not_answer()
{
    static std::atomic<bool> did_not_answer{false};
    return did_not_answer;
}

// Null when no JACK server runs, or none answers; none is ever started.
inline jack_client_handle open_jack_client(const char* name)
{
    // A client opened after the limit is closed again by the thread that opened it.
    struct opening {
        std::mutex mutex;
        jack_client_t* client = nullptr;
        bool given_up = false;
    };
    auto shared = std::make_shared<opening>();
    const bool answered = call_within_limit(
        [shared, client_name = std::string(name)] {
            jack_client_t* client = jack_client_open(client_name.c_str(), JackNoStartServer, nullptr);
            std::lock_guard lock(shared->mutex);
            if (shared->given_up && client != nullptr)
                jack_client_close(client);
            else
                shared->client = client;
        },
        JACK_OPEN_LIMIT);
    jack_client_handle opened;
    {
        std::lock_guard lock(shared->mutex);
        shared->given_up = true;
        if (!answered && shared->client == nullptr)
            jack_server_did_not_answer() = true;
        opened.reset(shared->client);
    }
    {
        jack_opening& opening = jack_client_opening();
        std::lock_guard lock(opening.mutex);
        opening.settled = true;
    }
    jack_client_opening().changed.notify_all();
    return opened;
}

// Deactivates the client, unless the server does not answer within the limit.
inline void deactivate_within_limit(jack_client_t* client)
{
    call_within_limit([client] { jack_deactivate(client); }, JACK_CLOSE_LIMIT);
}

// Notes in gone that the server has stopped (it was killed, or it dropped the client) and says
// so in one line. The server calls this once, from a thread of its own, as it would a signal
// handler.
inline void note_jack_server_gone(void* gone)
{
    static_cast<std::atomic<bool>*>(gone)->store(true);
    tell_user_at_once("the JACK server has stopped or dropped tonestep; run tonestep again once it runs");
}

// While the program is stopped its client must not stay active: the server would wait on it in
// every cycle, and once its notifications to the client have filled the socket, it blocks, and
// with it every client that tries to open. Deactivating drops the ports' connections, so they
// are noted first and made again once active.
struct jack_connections {
    std::vector<std::pair<std::string, std::string>> ours_to_theirs;
};

// Deactivates the client, noting what its output ports are connected to.
inline jack_connections deactivate_keeping_connections(jack_client_t* client,
                                                       std::initializer_list<jack_port_t*> output_ports)
{
    jack_connections kept;
    for (jack_port_t* port : output_ports) {
        const char** connected = jack_port_get_connections(port);
        for (const char** other = connected; other != nullptr && *other != nullptr; ++other)
            kept.ours_to_theirs.emplace_back(jack_port_name(port), *other);
        jack_free(connected);
    }
    deactivate_within_limit(client);
    return kept;
}

// Activates the client again with the connections it had.
inline void activate_with_connections(jack_client_t* client, const jack_connections& kept)
{
    if (jack_activate(client) != 0)
        return;
    for (const auto& [ours, theirs] : kept.ours_to_theirs)
        jack_connect(client, ours.c_str(), theirs.c_str());
}
